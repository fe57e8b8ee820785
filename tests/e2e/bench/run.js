// Benchmarks of the real program (run through run-bench.sh or `npm run bench` under a display):
// cold start (exec -> window shown -> first paint), idle memory of all its processes, the
// command round trip (median and 99th percentile of 1000 calls) and a 100 MiB raw-byte reply.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { available, executable, launch, waitFor } from '../lib/app.js';
import { descendants } from './memory-lib.js';

if (!available) {
  console.log(`bench: no executable at ${executable}`);
  process.exit(0);
}

const runs = Number(process.env.BENCH_RUNS ?? 5);

function visibleWindow() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tevrasol$'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

function memory(pid) {
  const rows = [];
  for (const p of descendants(pid)) {
    try {
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      rows.push({ pid: p, name, rss: kb('Rss'), pss: kb('Pss') });
    } catch {
      // gone
    }
  }
  return rows;
}

const mib = (kb) => (kb / 1024).toFixed(1);
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function coldStart() {
  const shown = [];
  const painted = [];
  for (let i = 0; i < runs; i++) {
    const started = Date.now();
    const launching = launch();
    let shownAt;
    while (!shownAt && Date.now() - started < 30000) {
      if (visibleWindow()) shownAt = Date.now();
      else await sleep(5);
    }
    const app = await launching;
    const execMs = Number(BigInt(fs.readFileSync(app.files.start, 'utf8').trim()) / 1000000n);
    const paint = await waitFor('first paint', () => app.session.execute(`
      const p = performance.getEntriesByType('paint');
      const e = p.find((x) => x.name === 'first-contentful-paint') ?? p.find((x) => x.name === 'first-paint');
      return e ? performance.timeOrigin + e.startTime : (document.readyState === 'complete' ? -1 : null);
    `));
    if (shownAt) shown.push(shownAt - execMs);
    if (paint > 0) painted.push(paint - execMs);
    await app.quit();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`cold start (${runs} runs): window shown ${shown.length ? `${median(shown).toFixed(0)} ms` : 'n/a'} median, ` +
    `first paint ${painted.length ? `${median(painted).toFixed(0)} ms` : 'n/a (no paint timing)'} median after exec`);
}

async function steadyState() {
  const app = await launch();
  try {
    await app.session.setTimeouts({ script: 600000 });
    await sleep(3000);
    const rows = memory(app.pid());
    const total = rows.reduce((a, r) => ({ rss: a.rss + r.rss, pss: a.pss + r.pss }), { rss: 0, pss: 0 });
    console.log(`idle memory: ${rows.map((r) => `${r.name} ${mib(r.pss)} MiB`).join(', ')}; ` +
      `total PSS ${mib(total.pss)} MiB, RSS ${mib(total.rss)} MiB`);

    const dist = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../ui/dist');
    const wasm = fs.existsSync(dist) ? fs.readdirSync(dist, { recursive: true }).filter((f) => f.endsWith('.wasm'))
      .map((f) => ({ url: `/${f}`, size: fs.statSync(path.join(dist, f)).size })).sort((a, b) => b.size - a.size)[0] : null;
    if (wasm) {
      const fetches = await app.session.executeAsync(`
        const [url, done] = arguments;
        (async () => {
          const out = [];
          for (let i = 0; i < 5; i++) {
            const s = performance.now();
            const r = await fetch(url, { cache: 'no-store' });
            await r.arrayBuffer();
            out.push(performance.now() - s);
          }
          return out;
        })().then(done, (e) => done(String(e)));
      `, [wasm.url]);
      if (Array.isArray(fetches)) {
        const sorted = [...fetches].sort((a, b) => a - b);
        console.log(`largest engine module ${wasm.url} (${(wasm.size / 1048576).toFixed(1)} MiB) fetched by the page: ` +
          `median ${sorted[2].toFixed(0)} ms of 5`);
      }
    }

    const times = await app.session.executeAsync(`
      const done = arguments[0];
      (async () => {
        const b = window.__TEVRASOL__;
        for (let i = 0; i < 50; i++) await b.invoke('set_close_to_tray', { enabled: false });
        const t = [];
        for (let i = 0; i < 1000; i++) {
          const s = performance.now();
          await b.invoke('set_close_to_tray', { enabled: false });
          t.push(performance.now() - s);
        }
        return t;
      })().then(done, (e) => done(String(e)));
    `);
    if (Array.isArray(times)) {
      const sorted = [...times].sort((a, b) => a - b);
      const mean = times.reduce((a, b) => a + b, 0) / times.length;
      console.log(`command round trip (1000 calls): median ${pct(sorted, 50).toFixed(3)} ms, ` +
        `p99 ${pct(sorted, 99).toFixed(3)} ms, mean ${mean.toFixed(3)} ms (the page's clock has 1 ms steps)`);
    } else {
      console.log(`command round trip: failed: ${times}`);
    }

    const lib = path.join(app.home.root, 'library');
    fs.mkdirSync(path.join(lib, 'big-game'), { recursive: true });
    const big = Buffer.alloc(100 * 1024 * 1024, 7);
    big.write('FWS', 0, 'latin1');
    fs.writeFileSync(path.join(lib, 'big-game', 'game.swf'), big);
    fs.writeFileSync(path.join(lib, 'big-game', 'game.json'), JSON.stringify({ id: 'big-game', source: 'local', title: 'Big' }));
    const read = await app.session.executeAsync(`
      const [dir, done] = arguments;
      (async () => {
        const b = window.__TEVRASOL__;
        const out = [];
        for (let i = 0; i < 3; i++) {
          const s = performance.now();
          const buf = await b.invoke('library_read', { dir, id: 'big-game' });
          out.push({ ms: performance.now() - s, bytes: buf.byteLength });
        }
        return out;
      })().then(done, (e) => done(String(e)));
    `, [lib]);
    if (Array.isArray(read)) {
      const ms = read.map((r) => r.ms).sort((a, b) => a - b);
      console.log(`100 MiB raw-byte reply: ${ms.map((m) => m.toFixed(0)).join(', ')} ms ` +
        `(${(100 / (ms[1] / 1000)).toFixed(0)} MiB/s median)`);
    } else {
      console.log(`100 MiB raw-byte reply: failed: ${read}`);
    }
  } finally {
    await app.quit();
  }
}

await coldStart();
await steadyState();
