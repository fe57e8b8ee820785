// Benchmarks of the real program (run through run-bench.sh or `npm run bench` under a display):
// cold start (exec -> window shown -> first paint), idle memory of all its processes, the
// command round trip (median and 99th percentile of 1000 calls), raw-byte replies of 25 to
// 512 MiB beside reading the same file from the page cache, and library listings of 10,000
// and 50,000 games in the page beside the command alone.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { available, buildDir, executable, launch, waitFor } from '../lib/app.js';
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
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = ({ min, median, max }) => `${median.toFixed(0)} ms (min ${min.toFixed(0)}, max ${max.toFixed(0)})`;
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

    await rawBytes(app);
    await listing(app);
  } finally {
    await app.quit();
  }
}

// What carries the large replies: the web-process extension, or the ipc scheme when the
// program runs without it.
async function carrier(app) {
  const native = await app.session.execute("return typeof window.__tevrasolCall === 'function';");
  return native ? 'through the web-process extension' : 'over the ipc scheme';
}

// library_read of games of 25 to 512 MiB into the page, each beside its floor: the same file
// read whole from the page cache by a plain process.
async function rawBytes(app) {
  const via = await carrier(app);
  const lib = path.join(app.home.root, 'library');
  const medians = {};
  for (const mibs of [25, 100, 200, 512]) {
    const id = `big-${mibs}`;
    const folder = path.join(lib, id);
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'game.swf');
    {
      const block = Buffer.alloc(1024 * 1024, 7);
      const fd = fs.openSync(file, 'w');
      for (let i = 0; i < mibs; i++) {
        block.write(i === 0 ? 'FWS' : '\x07\x07\x07', 0, 'latin1');
        fs.writeSync(fd, block);
      }
      fs.closeSync(fd);
    }
    fs.writeFileSync(path.join(folder, 'game.json'), JSON.stringify({ id, source: 'local', title: id }));
    const count = mibs >= 512 ? Math.min(runs, 3) : runs;
    // One driver request per read: a slow read of the largest game stays within the
    // driver's request timeout.
    const read = [];
    for (let i = 0; i < count; i++) {
      read.push(await app.session.executeAsync(`
        const [dir, id, done] = arguments;
        (async () => {
          const s = performance.now();
          const buf = await window.__TEVRASOL__.invoke('library_read', { dir, id });
          return { ms: performance.now() - s, bytes: buf.byteLength };
        })().then(done, (e) => done(String(e)));
      `, [lib, id]));
    }
    const floor = [];
    for (let i = 0; i < count; i++) {
      const s = performance.now();
      const bytes = fs.readFileSync(file);
      floor.push(performance.now() - s);
      if (bytes.length !== mibs * 1048576) throw new Error('short read');
    }
    fs.rmSync(folder, { recursive: true, force: true });
    if (!Array.isArray(read) || read.some((r) => r.bytes !== mibs * 1048576)) {
      console.log(`library_read ${mibs} MiB: failed: ${JSON.stringify(read)}`);
      continue;
    }
    const page = spread(read.map((r) => r.ms));
    const base = spread(floor);
    medians[mibs] = page.median;
    console.log(`library_read ${mibs} MiB into the page ${via} (${count} runs): ${fmt(page)}; ` +
      `floor, read from the page cache: ${fmt(base)}; ratio ${(page.median / base.median).toFixed(1)}x`);
  }
  if (medians[100] && medians[512]) {
    console.log(`library_read growth: 512 MiB takes ${(medians[512] / medians[100]).toFixed(2)}x the 100 MiB time ` +
      `(linear: 5.12x)`);
  }
}

// library_list of 10,000 and 50,000 games: the page's whole call (the reply read and parsed)
// beside the command alone (tools/invoke, a whole process, its reply written to /dev/null).
async function listing(app) {
  const via = await carrier(app);
  const invoke = path.join(buildDir, 'tools', 'invoke');
  for (const games of [10000, 50000]) {
    const lib = path.join(app.home.root, `library-${games}`);
    for (let i = 0; i < games; i++) {
      const id = `game-${i}`;
      const folder = path.join(lib, id);
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'game.json'), JSON.stringify({
        id, source: 'catalog', title: `Game number ${i}`, slug: id,
        description: 'A generated game for the listing benchmark.', category: { slug: 'arcade', name: 'Arcade' },
        players: 1, cover: i % 2 === 0 ? 'cover.png' : null, thumbnailUrl: `https://example.com/${id}.png`,
        fileUrl: `https://example.com/${id}.swf`, favorite: false, size: 1024, addedAt: 1700000000 + (i % 997),
      }, null, 2));
      fs.writeFileSync(path.join(folder, 'game.swf'), 'FWS');
      if (i % 2 === 0) fs.writeFileSync(path.join(folder, 'cover.png'), 'png');
    }
    const list = await app.session.executeAsync(`
      const [dir, count, done] = arguments;
      (async () => {
        const b = window.__TEVRASOL__;
        await b.invoke('library_list', { dir });
        const out = [];
        let length = 0;
        for (let i = 0; i < count; i++) {
          const s = performance.now();
          const games = await b.invoke('library_list', { dir });
          out.push(performance.now() - s);
          length = games.length;
        }
        return { out, length };
      })().then(done, (e) => done(String(e)));
    `, [lib, runs]);
    const alone = [];
    if (fs.existsSync(invoke)) {
      for (let i = 0; i < runs; i++) {
        const s = performance.now();
        const r = spawnSync(invoke, ['library_list', JSON.stringify({ dir: lib })], { stdio: ['ignore', 'ignore', 'ignore'] });
        alone.push(performance.now() - s);
        if (r.status !== 0) throw new Error('invoke failed');
      }
    }
    fs.rmSync(lib, { recursive: true, force: true });
    if (!list || !Array.isArray(list.out) || list.length !== games) {
      console.log(`library_list ${games} games in the page: failed: ${JSON.stringify(list)}`);
      continue;
    }
    const page = spread(list.out);
    const cmd = alone.length ? spread(alone) : null;
    console.log(`library_list ${games} games in the page ${via} (${runs} runs): ${fmt(page)}` + (cmd
      ? `; the command alone (whole process): ${fmt(cmd)}; ratio ${(page.median / cmd.median).toFixed(2)}x`
      : ''));
  }
}

await coldStart();
await steadyState();
