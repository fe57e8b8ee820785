// The player in the real program (run through run-bench.sh): the first Play after start-up
// against later Plays in the same run (Play pressed to the movie running), and the memory of
// all processes idle on the library before any game, and again after leaving the game.
// Then the starts that come right away, each against later Plays of the same program: a Play
// 1 s after the library is shown, a recent game chosen from the tray menu of a program started
// with --minimized (never shown before), and a link that started the program; beside them the
// floor, the same engine playing the same bytes in a bare page of the same web view.
// BENCH_PLAYER_PARTS=memory,starts picks the parts (both by default).
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { available, executable, freshHome, identifier, launch, stopTrayHost, waitFor } from '../lib/app.js';
import { makeSwf } from '../../../tools/dev-catalog/generate.mjs';
import { describe, mib, stats, treeMemory } from './memory-lib.js';
import { benchStarts } from './starts.js';

if (!available) {
  console.log(`bench: no executable at ${executable}`);
  process.exit(0);
}

const runs = Number(process.env.BENCH_PLAYER_RUNS ?? process.env.BENCH_RUNS ?? 3);
const parts = (process.env.BENCH_PLAYER_PARTS ?? 'memory,starts').split(',');
const IDLE_MS = Number(process.env.BENCH_IDLE_MS ?? 30000);

// A library with one game (its catalogue slug "meadow-run"); `played` records it as played a day
// ago, so the tray menu lists it among the recent games.
function libraryHome({ played = false } = {}) {
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  const folder = path.join(libraryDir, 'meadow-run');
  fs.mkdirSync(folder, { recursive: true });
  const swf = makeSwf({ slug: 'meadow-run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
  fs.writeFileSync(path.join(folder, 'game.swf'), swf);
  fs.writeFileSync(path.join(folder, 'game.json'), JSON.stringify({
    id: 'meadow-run', source: 'local', title: 'Meadow Run', slug: 'meadow-run', description: null, category: null,
    players: 1, cover: null, thumbnailUrl: null, fileUrl: null, favorite: false, size: swf.length, addedAt: 1760000000,
  }, null, 2));
  const settings = { setupComplete: true, libraryDir, autoUpdate: false, discordEnabled: false, lastSeenVersion: '0.2.0' };
  if (played) {
    const data = path.join(home.env.XDG_DATA_HOME, identifier);
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'activity.json'),
      JSON.stringify({ 'meadow-run': { lastPlayed: Math.floor(Date.now() / 1000) - 86400, playTime: 60 } }));
  }
  return { home, settings, swf };
}

// Presses Play on the game's card (its accessible name "Play: Meadow Run") or Back in the player.
const press = (app, action) => app.session.execute(`
  const name = arguments[0];
  const el = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
  if (!el || el.disabled) return false;
  el.click();
  return true;`, [action === 'Play' ? 'Play: Meadow Run' : action]);

const playing = (app) => app.session.execute(`
  const area = document.querySelector('[data-slot=player-area]');
  const frame = area?.querySelector('iframe[data-slot=engine-frame]');
  const player = frame?.contentDocument?.querySelector('ruffle-player, ruffle-object, ruffle-embed');
  return !!player && !area.textContent.includes('Loading game...') && player.ruffle?.().isPlaying === true;`);

const onLibrary = (app) => app.session.execute(`
  return document.querySelector('main')?.dataset.screen === 'library' &&
    [...document.querySelectorAll('[data-testid=library-card] h2')].some((h) => h.textContent === 'Meadow Run');`);

async function english(app) {
  await waitFor('the library screen', () => app.session.execute("return document.querySelector('main')?.dataset.screen ?? null;"));
  if ((await app.session.execute('return document.documentElement.lang;')) === 'en') return;
  await app.session.execute("localStorage.setItem('tevrasol:locale', 'en'); location.reload();");
  await waitFor('the English UI', () =>
    app.session.execute("return !!window.__TEVRASOL__ && document.documentElement.lang === 'en' && !!document.querySelector('main');"));
}

async function play(app) {
  await waitFor('the library', () => onLibrary(app));
  const started = Date.now();
  if (!(await press(app, 'Play'))) throw new Error('no Play button');
  await waitFor('the game to play', () => playing(app), { timeout: 60000, interval: 10 });
  return Date.now() - started;
}

async function leave(app) {
  if (!(await press(app, 'Back'))) throw new Error('no Back button');
  await waitFor('the library again', () => onLibrary(app));
}

// The page's own marks of this start: first render with settings, splash fading, and the
// engine's warm-up (compiled, then its throwaway run over).
const startMarks = (app) => app.session.execute(`
  const at = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
  return { appRoot: at('tevrasol:app-root'), splash: at('tevrasol:splash-hidden'),
    compiled: at('tevrasol:engine-compiled'), warm: at('tevrasol:engine-warm') };`);

const marks = { appRoot: [], splash: [], compiled: [], warm: [] };
const first = [];
const later = [];
const before = [];
const after = [];
// PSS and USS of each process (by name), idle before the game and after leaving it.
const perProcess = { before: new Map(), after: new Map() };
function keep(which, sample) {
  for (const r of sample.rows) {
    if (r.pss < 1024) continue;
    const m = perProcess[which];
    if (!m.has(r.name)) m.set(r.name, { pss: [], uss: [] });
    m.get(r.name).pss.push(r.pss);
    m.get(r.name).uss.push(r.uss);
  }
}
if (parts.includes('memory')) {
  let lastBefore;
  let lastAfter;
  for (let i = 0; i < runs; i++) {
    const { home, settings } = libraryHome();
    const launched = Date.now();
    const app = await launch({ home, settings });
    try {
      await english(app);
      await sleep(Math.max(0, launched + IDLE_MS - Date.now()));
      lastBefore = treeMemory(app.pid());
      before.push(lastBefore.total.pss);
      keep('before', lastBefore);
      keep('before', { rows: [{ name: 'all (total)', ...lastBefore.total }] });
      const m = await startMarks(app);
      for (const key of Object.keys(marks)) if (m[key] !== null) marks[key].push(Math.round(m[key]));
      first.push(await play(app));
      await sleep(5000);
      await leave(app);
      for (let j = 0; j < 2; j++) {
        later.push(await play(app));
        await sleep(2000);
        await leave(app);
      }
      const left = Date.now();
      await sleep(IDLE_MS);
      lastAfter = treeMemory(app.pid());
      after.push(lastAfter.total.pss);
      keep('after', lastAfter);
      keep('after', { rows: [{ name: 'all (total)', ...lastAfter.total }] });
      void left;
    } finally {
      await app.quit();
    }
  }

  const line = (xs) => (xs.length ? `${stats(xs).min}/${stats(xs).median}/${stats(xs).max} ms` : 'none');
  console.log(`start-up marks (min/median/max after navigation start): first render ${line(marks.appRoot)}, splash fading ` +
    `${line(marks.splash)}; engine compiled ${line(marks.compiled)}, warm-up over ${line(marks.warm)}`);
  const f = stats(first);
  const l = stats(later);
  console.log(`first Play after start (${runs} runs, Play to the movie running): ${f.min}/${f.median}/${f.max} ms; ` +
    `later Plays: ${l.min}/${l.median}/${l.max} ms; first / later median ${(f.median / l.median).toFixed(2)} (goal: at most 1.5)`);
  const ratios = stats(after.map((a, i) => a / before[i]));
  console.log(`memory of all processes (PSS, MiB min/median/max): idle on the library ${IDLE_MS / 1000} s after start ` +
    `${mib(stats(before).min)}/${mib(stats(before).median)}/${mib(stats(before).max)}, ${IDLE_MS / 1000} s after leaving the game ` +
    `${mib(stats(after).min)}/${mib(stats(after).median)}/${mib(stats(after).max)}; after / before ` +
    `${ratios.min.toFixed(2)}/${ratios.median.toFixed(2)}/${ratios.max.toFixed(2)} (goal: at most 1.10)`);
  const spread = (xs) => `${mib(stats(xs).median)} (${mib(stats(xs).min)}-${mib(stats(xs).max)})`;
  for (const which of ['before', 'after']) {
    console.log(which === 'before' ? `per process, idle on the library (PSS / USS MiB, median (min-max) of ${runs} runs):`
      : `per process, ${IDLE_MS / 1000} s after leaving the game:`);
    for (const [name, m] of perProcess[which]) console.log(`    ${name.padEnd(16)} PSS ${spread(m.pss)}  USS ${spread(m.uss)}`);
  }
  console.log('last run, idle before the game:');
  console.log(describe(lastBefore));
  console.log('last run, after leaving the game:');
  console.log(describe(lastAfter));
}
if (parts.includes('starts')) await benchStarts({ runs, libraryHome, press, playing, onLibrary, leave });
// The stand-in tray host the programs were started with would keep node running.
await stopTrayHost();

