// Starts of a game that come right away, each beside later Plays of the same game in the same
// program, and beside the floor: the same engine playing the same bytes in the same web view
// with no realm of its own and nothing of the view (see `bare`). Used by player.js.
//   soon: Play 1 s after the library is shown (the start-up splash over it gone);
//   tray: a program started with --minimized and never shown; the tray menu is opened (as a
//         host opens it over D-Bus), and 1 s later (BENCH_MENU_MS) its recent game is chosen;
//   link: a tevrasol:// link that started the program (from the game's view opening, and from
//         the program's start).
// Scenarios alternate in a rotating order per run; the machine's load is printed beside each.
// BENCH_STARTS=soon,bare runs only those. Each start's steps are reported too (reportPhases).
import fs from 'node:fs';
import os from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, waitFor } from '../lib/app.js';
import { busName, click, openMenu, trayMenu } from '../lib/dbus.js';
import { mib, stats, treeMemory } from './memory-lib.js';

const IDLE_MS = Number(process.env.BENCH_IDLE_MS ?? 30000);
const MENU_TO_CLICK_MS = Number(process.env.BENCH_MENU_MS ?? 1000);
const LATER = 2;

// Where a start's time goes, seen from outside the engine (page clock, ms since the epoch): the
// engine's player element gets a watch on its shadow container the first time a poll finds it,
// which notes when the engine's canvas is put in (the engine built: renderer, audio, player) and
// when the engine hides the container and shows it again (it waits 200 ms there while the page's
// audio does not report "running", as here, where no sound device answers). `find` is an
// expression for the player element.
const watchPhases = (find) => `
  const player = ${find};
  const container = player?.shadowRoot?.getElementById('container');
  if (container && !container.benchPhases) {
    const now = () => Math.round(performance.timeOrigin + performance.now());
    const phases = container.benchPhases = {};
    const note = () => {
      if (phases.built === undefined && container.querySelector('canvas')) phases.built = now();
      if (phases.hidden === undefined && container.style.visibility === 'hidden') phases.hidden = now();
      if (phases.hidden !== undefined && phases.shown === undefined && container.style.visibility !== 'hidden') phases.shown = now();
    };
    new MutationObserver(note).observe(container, { childList: true, attributes: true, attributeFilter: ['style'] });
    note();
  }`;
const GAME_PLAYER = "document.querySelector('[data-slot=player-area] iframe[data-slot=engine-frame]')?.contentDocument?.querySelector('ruffle-player')";

// performance.now() of the page once the game's engine plays, else false.
const playingAt = (session) => session.execute(`${watchPhases(GAME_PLAYER)}
  const area = document.querySelector('[data-slot=player-area]');
  const on = !!player && !area.textContent.includes('Loading game...') && player.ruffle?.().isPlaying === true;
  return on ? performance.now() : false;`);

const waitPlaying = (session, check = playingAt) =>
  waitFor('the game to play', () => check(session), { timeout: 60000, interval: 10 });

// The phases of the start that began at `t0` (page clock, ms since the epoch) and plays now:
// the game's frame made, the engine built, the engine's hidden wait, the first frames drawn, and
// how long the start waited for the module's compilation.
const phasesOf = (session, t0, find = GAME_PLAYER) => session.execute(`
  const player = ${find};
  const frame = player?.ownerDocument.defaultView;
  const p = player?.shadowRoot?.getElementById('container')?.benchPhases ?? {};
  const now = performance.timeOrigin + performance.now();
  const compiled = performance.getEntriesByName('tevrasol:engine-compiled', 'mark')[0];
  const at = (x) => (x === undefined ? null : Math.round(x - arguments[0]));
  return {
    frame: frame && frame !== window ? at(frame.performance.timeOrigin) : null,
    module: compiled ? Math.max(0, at(performance.timeOrigin + compiled.startTime)) : null,
    built: at(p.built), hidden: at(p.hidden), shown: at(p.shown), playing: at(now),
  };`, [t0]);

export async function benchStarts({ runs, libraryHome, press, onLibrary, leave }) {
  const figures = {};
  const keep = (scenario, key, value) => {
    figures[scenario] ??= {};
    (figures[scenario][key] ??= []).push(value);
  };
  const phases = {};
  const keepPhases = (scenario, kind, p) => ((phases[`${scenario} ${kind}`] ??= []).push(p));
  const loads = {};
  let area = { width: 1280, height: 752 };

  // Later Plays of the same game in the same program, each from the library's Play button.
  async function laterPlays(app, scenario) {
    for (let j = 0; j < LATER; j++) {
      await sleep(2000);
      await leave(app);
      await sleep(1000);
      await waitFor('the library', () => onLibrary(app));
      const t0 = Date.now();
      if (!(await press(app, 'Play'))) throw new Error('no Play button');
      await waitPlaying(app.session);
      keep(scenario, 'later', Date.now() - t0);
      keepPhases(scenario, 'later', await phasesOf(app.session, t0));
    }
  }

  const scenarios = {
    async soon() {
      const { home, settings } = libraryHome();
      const app = await launch({ home, settings });
      try {
        // Shown: the library is on screen once the start-up splash above it is gone.
        await waitFor('the library', async () => (await onLibrary(app)) &&
          app.session.execute("return document.getElementById('splash') === null;"), { interval: 10 });
        await sleep(1000);
        const t0 = Date.now();
        if (!(await press(app, 'Play'))) throw new Error('no Play button');
        await waitPlaying(app.session);
        keep('soon', 'first', Date.now() - t0);
        keepPhases('soon', 'first', await phasesOf(app.session, t0));
        area = await app.session.execute(`const r = document.querySelector('[data-slot=player-area]').getBoundingClientRect();
          return { width: Math.round(r.width), height: Math.round(r.height) };`);
        await laterPlays(app, 'soon');
      } finally {
        await app.quit();
      }
    },

    async tray() {
      const { home, settings } = libraryHome({ played: true });
      const launched = Date.now();
      const app = await launch({ home, settings, args: ['--minimized'] });
      try {
        const name = await waitFor('the program on the session bus', () => busName(app.pid()));
        const item = await waitFor('the recent game in the tray menu',
          async () => (await trayMenu(name)).find((i) => i.label === 'Meadow Run'), { timeout: 30000, interval: 200 });
        await sleep(Math.max(0, launched + IDLE_MS - Date.now()));
        const hidden = treeMemory(app.pid()).total;
        keep('tray', 'hidden', hidden.pss);
        keep('tray', 'hiddenUss', hidden.uss);
        await openMenu(name);
        await sleep(MENU_TO_CLICK_MS);
        const t0 = Date.now();
        await click(name, item);
        await waitPlaying(app.session);
        keep('tray', 'first', Date.now() - t0);
        keepPhases('tray', 'first', await phasesOf(app.session, t0));
        await laterPlays(app, 'tray');
      } finally {
        await app.quit();
      }
    },

    async link() {
      const { home, settings } = libraryHome();
      const app = await launch({ home, settings, args: ['tevrasol://play/meadow-run'], waitForBridge: false });
      try {
        const startNs = BigInt(fs.readFileSync(app.files.start, 'utf8').trim());
        const playing = await waitPlaying(app.session);
        const at = await app.session.execute(`return { open: performance.getEntriesByName('tevrasol:game-open', 'mark')[0].startTime,
          playing: arguments[0], origin: performance.timeOrigin };`, [playing]);
        keep('link', 'first', Math.round(at.playing - at.open));
        keepPhases('link', 'first', await phasesOf(app.session, at.origin + at.open));
        keep('link', 'fromStart', Math.round(at.origin + at.playing - Number(startNs / 1000000n)));
        await laterPlays(app, 'link');
      } finally {
        await app.quit();
      }
    },

    // The floor: in a program of its own, once its warm-up is over, the engine's loader is
    // added to the page's own document (no frame of its own, nothing of the view) and plays
    // the game's bytes, read beforehand, in a box of the player area's size.
    async bare() {
      const { home, settings } = libraryHome();
      const app = await launch({ home, settings });
      try {
        await waitFor('the warm-up to end', () =>
          app.session.execute("return performance.getEntriesByName('tevrasol:engine-warm', 'mark').length > 0;"),
        { timeout: 30000 });
        await sleep(1000);
        const ready = await app.session.executeAsync(BARE_SETUP, [settings.libraryDir]);
        if (ready !== true) throw new Error(`the bare page: ${ready}`);
        const bareAt = (s) => s.execute(`${watchPhases('window.benchPlayer')}
          return !!player && player.ruffle().isPlaying === true ? performance.now() : false;`);
        for (let j = 0; j <= LATER; j++) {
          if (j > 0) {
            await app.session.execute('window.benchLeave();');
            await sleep(1000);
          }
          const t0 = Date.now();
          await app.session.execute('window.benchPlay(arguments[0], arguments[1]); return true;', [area.width, area.height]);
          await waitPlaying(app.session, bareAt);
          keep('bare', j === 0 ? 'first' : 'later', Date.now() - t0);
          keepPhases('bare', j === 0 ? 'first' : 'later', await phasesOf(app.session, t0, 'window.benchPlayer'));
          await sleep(2000);
        }
      } finally {
        await app.quit();
      }
    },
  };

  const names = Object.keys(scenarios).filter((n) => !process.env.BENCH_STARTS || process.env.BENCH_STARTS.split(',').includes(n));
  for (let i = 0; i < runs; i++) {
    const order = [...names.slice(i % names.length), ...names.slice(0, i % names.length)];
    for (const name of order) {
      (loads[name] ??= []).push(os.loadavg()[0]);
      await scenarios[name]();
    }
  }

  const ms = (xs) => (xs?.length ? `${stats(xs).min}/${stats(xs).median}/${stats(xs).max} ms` : 'none');
  const ratio = (a, b) => (a?.length && b?.length ? (stats(a).median / stats(b).median).toFixed(2) : '-');
  const load = (name) => (loads[name] ? loads[name].map((l) => l.toFixed(1)).join(' ') : '-');
  const floor = figures.bare?.later;
  console.log(`starts right away (${runs} alternated runs, min/median/max; load average at each run's start in brackets):`);
  for (const [name, label] of [['soon', 'Play 1 s after the library is shown'],
    ['tray', `tray recent game of a hidden program (${MENU_TO_CLICK_MS} ms after the menu opens)`],
    ['link', 'link that started the program (from the game view opening)']]) {
    const f = figures[name] ?? {};
    console.log(`  ${label}: first ${ms(f.first)}; later ${ms(f.later)}; first / later ${ratio(f.first, f.later)} ` +
      `(goal: at most 1.5); later / bare later ${ratio(f.later, floor)} (goal: at most 1.2) [${load(name)}]`);
  }
  if (figures.link?.fromStart) console.log(`  link, from the program's start to playing: ${ms(figures.link.fromStart)}`);
  if (figures.tray?.hidden) {
    const [h, u] = [stats(figures.tray.hidden), stats(figures.tray.hiddenUss)];
    console.log(`  hidden in the tray ${IDLE_MS / 1000} s after start, all processes: PSS ` +
      `${mib(h.min)}/${mib(h.median)}/${mib(h.max)} MiB, USS ${mib(u.min)}/${mib(u.median)}/${mib(u.max)} MiB`);
  }
  console.log(`  bare page of the same web view: first ${ms(figures.bare?.first)}; later ${ms(floor)} [${load('bare')}]`);
  reportPhases(phases);
}

// Medians, in ms, of each step of the starts: to the game's frame (none in the bare page), the
// frame to the engine built (of it, waiting for the module's compilation), the engine's hidden
// wait, and from there to playing (its first frames drawn).
function reportPhases(phases) {
  const median = (xs) => (xs.length ? stats(xs).median : null);
  const step = (list, from, to) => median(list.filter((p) => p[to] !== null && (from === null || p[from] !== null))
    .map((p) => p[to] - (from === null ? 0 : p[from])));
  console.log('  where the time goes (medians, ms): to the frame | engine built from the frame (waiting for the module) | ' +
    "engine's hidden wait | first frames to playing");
  for (const [name, list] of Object.entries(phases)) {
    const waits = list.filter((p) => p.module !== null && p.frame !== null).map((p) => Math.max(0, p.module - p.frame));
    const built = step(list, 'frame', 'built') ?? step(list, null, 'built');
    console.log(`    ${name}: ${step(list, null, 'frame') ?? '-'} | ${built ?? '-'} (${median(waits) ?? '-'}) | ` +
      `${step(list, 'hidden', 'shown') ?? '-'} | ${step(list, 'shown', 'playing') ?? '-'}`);
  }
}

// Sets the bare page up in the program's document: the engine's loader with the program's
// configuration, the game's bytes, and the play and leave functions.
const BARE_SETUP = `
  const [dir, done] = arguments;
  window.RufflePlayer = { config: { publicPath: '/ruffle/', polyfills: false, autoplay: 'on', unmuteOverlay: 'hidden',
    splashScreen: false, contextMenu: 'off', letterbox: 'on', openUrlMode: 'deny', showSwfDownload: false } };
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#000';
  document.body.appendChild(host);
  window.benchPlay = async (width, height) => {
    host.style.width = width + 'px';
    host.style.height = height + 'px';
    const player = window.RufflePlayer.newest().createPlayer();
    player.style.width = '100%';
    player.style.height = '100%';
    host.replaceChildren(player);
    window.benchPlayer = player;
    await player.ruffle().load({ data: window.benchBytes.slice(0), swfFileName: 'meadow-run.swf' });
  };
  window.benchLeave = () => { window.benchPlayer = null; host.replaceChildren(); };
  const script = document.createElement('script');
  script.src = '/ruffle/ruffle.js';
  script.onerror = () => done('the loader did not load');
  script.onload = () => window.__TEVRASOL__.invoke('library_read', { dir, id: 'meadow-run' })
    .then((bytes) => { window.benchBytes = bytes; done(true); }, (e) => done(String(e)));
  document.head.appendChild(script);`;
