// Idle memory of the program, on its first-start page and on the library page of a finished
// setup, beside the same UI bundle in a Chromium app window and in WebKitGTK's bare
// MiniBrowser, in the same run: PSS and USS summed over every process of each,
// 5 s and 30 s after its window is shown, over alternated runs (min/median/max), with a
// per-process breakdown of the last run; and the CPU time each used between 5 s and 30 s.
// Run through run-bench.sh.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { available, executable, freshHome, identifier, programEnv } from '../lib/app.js';
import { cpuBetween, describe, mib, serveFolder, start, stats, stop, treeCpu, treeMemory, waitWindow } from './memory-lib.js';

if (!available) {
  console.log(`bench: no executable at ${executable}`);
  process.exit(0);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '../../../ui/dist');
const runs = Number(process.env.BENCH_MEMORY_RUNS ?? process.env.BENCH_RUNS ?? 3);
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const TITLE = '^Tevrasol$';
// The program's version, so the library page opens without its What's new dialog.
const version = /project\(tevrasol VERSION (\S+)/.exec(fs.readFileSync(path.resolve(here, '../../../CMakeLists.txt'), 'utf8'))[1];

const server = fs.existsSync(dist) ? await serveFolder(dist) : null;
const url = server ? `http://127.0.0.1:${server.address().port}/` : null;

const subjects = {
  tevrasol: () => {
    const home = freshHome();
    return start(executable, [], programEnv(home, { TEVRASOL_AUTOMATION: '' }));
  },
  // The page a returning user idles on: setup done, an empty library.
  'tevrasol-library': () => {
    const home = freshHome();
    const data = path.join(home.env.XDG_DATA_HOME, identifier);
    const libraryDir = path.join(home.root, 'games');
    fs.mkdirSync(data, { recursive: true });
    fs.mkdirSync(libraryDir);
    fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({
      setupComplete: true, libraryDir, autoUpdate: false, discordEnabled: false, lastSeenVersion: version,
    }));
    return start(executable, [], programEnv(home, { TEVRASOL_AUTOMATION: '' }));
  },
};
if (chromium && url) {
  subjects.chromium = () => {
    const home = freshHome();
    return start(chromium, [
      `--app=${url}`, `--user-data-dir=${path.join(home.root, 'chromium')}`, '--window-size=1280,800',
      '--no-first-run', '--no-default-browser-check', '--no-sandbox', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic', '--password-store=basic',
    ], programEnv(home, { TEVRASOL_AUTOMATION: '' }));
  };
} else {
  console.log('memory: no Chromium (run-bench.sh installs Debian\'s chromium) or no ui/dist; comparing without it');
}
if (fs.existsSync(miniBrowser) && url) {
  subjects.minibrowser = () => {
    const home = freshHome();
    return start(miniBrowser, [url], programEnv(home, { TEVRASOL_AUTOMATION: '' }));
  };
}

// BENCH_MEMORY_SUBJECTS=tevrasol,chromium measures only those.
for (const name of Object.keys(subjects)) {
  if (process.env.BENCH_MEMORY_SUBJECTS && !process.env.BENCH_MEMORY_SUBJECTS.split(',').includes(name)) delete subjects[name];
}

async function measure(name) {
  const child = subjects[name]();
  try {
    const shown = await waitWindow(TITLE);
    await sleep(Math.max(0, shown + 5000 - Date.now()));
    const cpu5 = treeCpu(child.pid);
    const at5 = treeMemory(child.pid);
    await sleep(Math.max(0, shown + 30000 - Date.now()));
    const cpu = cpuBetween(cpu5, treeCpu(child.pid));
    const at30 = treeMemory(child.pid);
    return { at5, at30, cpu };
  } finally {
    await stop(child);
  }
}

const results = Object.fromEntries(Object.keys(subjects).map((k) => [k, []]));
for (let i = 0; i < runs; i++) {
  for (const name of Object.keys(subjects)) results[name].push(await measure(name));
}
server?.close();

const fmt = (xs) => {
  const s = stats(xs);
  return `${mib(s.min)}/${mib(s.median)}/${mib(s.max)}`;
};
console.log(`idle memory (${runs} alternated runs, MiB min/median/max, all processes):`);
for (const [name, rows] of Object.entries(results)) {
  console.log(`  ${name.padEnd(16)} PSS 5 s ${fmt(rows.map((r) => r.at5.total.pss))}, 30 s ${fmt(rows.map((r) => r.at30.total.pss))}; ` +
    `USS 30 s ${fmt(rows.map((r) => r.at30.total.uss))}`);
}
// CPU while idle: what the processes used from 5 s to 30 s after the window showed, nothing
// happening on the page (on the library page this holds the engine's warm-up).
const cpuTotal = (row) => Object.values(row.cpu).reduce((a, ms) => a + ms, 0);
console.log('idle CPU from 5 s to 30 s (ms, min/median/max; clock-tick resolution):');
for (const [name, rows] of Object.entries(results)) {
  const all = stats(rows.map(cpuTotal));
  const last = rows[rows.length - 1].cpu;
  console.log(`  ${name.padEnd(16)} all processes ${all.min.toFixed(0)}/${all.median.toFixed(0)}/${all.max.toFixed(0)}; last run by process: ` +
    Object.entries(last).filter(([, ms]) => ms > 0).map(([n, ms]) => `${n} ${ms.toFixed(0)}`).join(', '));
}
const ratio = (a, b, at, key) => stats(results[a].map((r, i) => r[at].total[key] / results[b][i][at].total[key]));
for (const own of ['tevrasol', 'tevrasol-library']) {
  for (const other of ['chromium', 'minibrowser']) {
    if (!results[own] || !results[other]) continue;
    const p = ratio(own, other, 'at30', 'pss');
    const u = ratio(own, other, 'at30', 'uss');
    console.log(`  ${own} / ${other} at 30 s: PSS ${p.min.toFixed(2)}/${p.median.toFixed(2)}/${p.max.toFixed(2)}, ` +
      `USS ${u.min.toFixed(2)}/${u.median.toFixed(2)}/${u.max.toFixed(2)}` +
      (other === 'chromium' ? ' (goal: PSS at most 0.60)' : ''));
  }
}
// PSS splits a library's pages among every process mapping it, so any other WebKitGTK program
// running at the same time (a parallel test run) makes these figures smaller; USS does not move.
for (const [name, rows] of Object.entries(results)) {
  console.log(`${name}, last run at 30 s, per process (MiB; PSS by mapping group):`);
  console.log(describe(rows[rows.length - 1].at30));
}
