// Web UI start-up in the real program: time from navigation start to the first render of
// AppRoot with its settings, and to the moment the splash starts fading (performance marks
// the page sets). Run through run-bench.sh.
import { available, executable, launch, waitFor } from '../lib/app.js';

if (!available) {
  console.log(`bench: no executable at ${executable}`);
  process.exit(0);
}

const runs = Number(process.env.BENCH_RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = { appRoot: [], splashHidden: [] };

for (let i = 0; i < runs; i++) {
  const app = await launch();
  try {
    const marks = await waitFor('the splash to fade', () => app.session.execute(`
      const at = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime;
      const appRoot = at('tevrasol:app-root');
      const splashHidden = at('tevrasol:splash-hidden');
      return appRoot !== undefined && splashHidden !== undefined ? { appRoot, splashHidden } : null;
    `));
    rows.appRoot.push(marks.appRoot);
    rows.splashHidden.push(marks.splashHidden);
  } finally {
    await app.quit();
  }
}

console.log(`web UI start (${runs} runs, ms after navigation start, median): first AppRoot render ` +
  `${median(rows.appRoot).toFixed(0)}, splash starts fading ${median(rows.splashHidden).toFixed(0)} ` +
  `(range ${Math.min(...rows.appRoot).toFixed(0)}-${Math.max(...rows.appRoot).toFixed(0)} and ` +
  `${Math.min(...rows.splashHidden).toFixed(0)}-${Math.max(...rows.splashHidden).toFixed(0)})`);
