// Games that take the window or the machine: a movie that loops without end in every frame
// stops the page (the title bar, its close button and Back are the page's), so the program
// offers a native way out; a movie that allocates without end is ended at the memory ceiling.
// Either way the page comes back on the library and names the game.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { freePort, freshHome, identifier, launch, skipReason, waitFor } from '../lib/app.js';
import { writeGameFolder } from '../lib/catalog.js';
import { Session } from '../lib/webdriver.js';
import { jump, label, op, push, setVar, swf } from '../lib/swf.js';

const run = promisify(execFile);
// The web process's memory ceiling (MiB), as the program sets it.
const CEILING_MIB = 2048;

// A loop that never ends, in both frames: the engine stops each one after its script limit,
// and the next frame starts another.
const loopSwf = () => swf({ frames: [[label('a'), jump('a')], [label('a'), jump('a')]] });

// Frame 1 sets n = 0; frames 2 and 3 each keep four new 2880 x 2880 bitmaps (32 MiB each) as
// b<n>; frame 3 goes back to frame 2.
function floodSwf() {
  const bitmap = [
    push('b', 'n'), op('GetVariable'), op('Add2'),
    push(0xff0000, false, 2880, 2880, 4, 'flash'), op('GetVariable'), push('display'), op('GetMember'),
    push('BitmapData'), op('NewMethod'), op('SetVariable'),
    push('n', 'n'), op('GetVariable'), push(1), op('Add2'), op('SetVariable'),
  ];
  const flood = [bitmap, bitmap, bitmap, bitmap];
  // GotoFrame (index 1, the second frame), then Play.
  const gotoAndPlay2 = [Buffer.from([0x81, 2, 0, 1, 0]), op('Play')];
  return swf({
    frameRate: 30,
    background: [0x20, 0x40, 0x80],
    frames: [setVar('n', push(0)), flood, [flood, gotoAndPlay2]],
  });
}

async function start(id, title, swf) {
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  writeGameFolder(libraryDir, id, title, swf);
  const app = await launch({ home, settings: {
    setupComplete: true, libraryDir, autoUpdate: false, discordEnabled: false, lastSeenVersion: '0.2.0' } });
  // English texts: the UI follows the browser's language unless one was chosen.
  await app.reload('en');
  await waitFor('the library in English', () => app.session.execute(
    "return document.documentElement.lang === 'en' && document.querySelector('main')?.dataset.screen === 'library';"));
  return app;
}

// Clicks Play on the game's card. The click returns before the movie starts.
function play(app, title) {
  return waitFor(`the Play of ${title}`, () => app.session.execute(`
    const card = [...document.querySelectorAll('[data-testid=library-card]')]
      .find((c) => c.querySelector('h2')?.textContent === arguments[0]);
    const button = card && [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
    if (!button) return false;
    setTimeout(() => button.click(), 0);
    return true;`, [title]));
}

// The driver ends its session when the web process ends; a driver of its own attaches to the
// running program through the inspector server its first driver started it with.
async function reattach(t, app) {
  const environ = fs.readFileSync(`/proc/${app.pid()}/environ`, 'utf8').split('\0');
  const target = environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
  assert.ok(target, 'the program has an inspector server');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=${target}`], { stdio: 'ignore' });
  t.after(() => driver.kill());
  const base = `http://127.0.0.1:${port}`;
  await waitFor('the second WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, { timeout: 10000 });
  app.session = await Session.create(base, {});
}

// The library shown again, with its toasts.
const libraryState = (app) => app.session.execute(`
  return { screen: document.querySelector('main')?.dataset.screen ?? null,
           toasts: [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent.trim()) };`);

// The program's web process: its child of that name.
function webProcess(app) {
  const parent = app.pid();
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (name === 'WebKitWebProces' && ppid === parent) return Number(pid);
    } catch {
      // gone
    }
  }
  return null;
}

function anonMiB(pid) {
  try {
    const kib = /RssAnon:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return kib ? Number(kib[1]) / 1024 : null;
  } catch {
    return null;
  }
}

const xdotool = async (...args) => (await run('xdotool', args)).stdout.trim();
const DIALOG = "The game isn't responding";

// The native dialog's window, when it shows.
async function dialogWindow() {
  try {
    const ids = (await xdotool('search', '--onlyvisible', '--name', `^${DIALOG}$`)).split('\n').filter(Boolean);
    return ids[0] ?? null;
  } catch {
    return null; // xdotool answers 1 when nothing matches
  }
}

// Chooses a button of the dialog by keyboard: the focus starts on "Wait", "Leave game" is next.
async function choose(win, button) {
  await xdotool('windowfocus', '--sync', win);
  if (button === 'leave') await xdotool('key', '--clearmodifiers', 'Tab');
  await xdotool('key', '--clearmodifiers', 'Return');
}

test('a game that loops in every frame: a native dialog offers to wait or to leave it, and the library names it',
  { skip: skipReason }, async (t) => {
    const app = await start('frozen-loop', 'Frozen Loop', loopSwf());
    t.after(() => app.quit());
    assert.deepEqual(await app.service('webview.lastEnd'), { ok: true, value: null });
    assert.deepEqual(await app.service('webview.watch', { label: 'x', texts: { title: 't', message: 'm', wait: 'w' } }),
      { ok: false, error: 'missing text argument leave' });
    const before = webProcess(app);
    await play(app, 'Frozen Loop');

    // The page stops answering once the movie runs; the dialog is the program's own.
    let win = await waitFor('the dialog', dialogWindow, { timeout: 60000, interval: 250 });
    const title = await xdotool('getwindowname', win);
    assert.equal(title, DIALOG);

    // Waiting closes it; the page still does not answer, so it comes back.
    await choose(win, 'wait');
    await waitFor('the dialog to close', async () => (await dialogWindow()) === null, { timeout: 10000 });
    win = await waitFor('the dialog again', dialogWindow, { timeout: 30000, interval: 250 });

    const left = Date.now();
    await choose(win, 'leave');
    await waitFor('the web process ended', () => ![null, before].includes(webProcess(app)), { timeout: 10000 });
    await reattach(t, app);
    const state = await waitFor('the library naming the game', async () => {
      const s = await libraryState(app);
      return s.screen === 'library' && s.toasts.length > 0 ? s : null;
    }, { timeout: 30000, interval: 100 });
    const took = Date.now() - left;
    t.diagnostic(`library shown ${took} ms after "Leave game"`);
    assert.ok(took < 10000, `the library came back ${took} ms after the choice`);
    assert.deepEqual(state.toasts, ['Frozen Loop stopped responding and was closed.']);
    assert.equal(await dialogWindow(), null);
    const after = webProcess(app);
    assert.ok(after !== null && after !== before, 'a new web process');

    // The message is said once: a reload of the page does not repeat it.
    await app.reload();
    await waitFor('the library again', async () => (await libraryState(app)).screen === 'library');
    await sleep(1000);
    assert.deepEqual((await libraryState(app)).toasts, []);
  });

test('a game that allocates without end is ended at the memory ceiling, and the library names it',
  { skip: skipReason }, async (t) => {
    const app = await start('memory-flood', 'Memory Flood', floodSwf());
    t.after(() => app.quit());
    const before = webProcess(app);
    let peak = 0;
    const sampling = setInterval(() => {
      const pid = webProcess(app);
      const mib = pid === before ? anonMiB(pid) : null;
      if (mib !== null) peak = Math.max(peak, mib);
    }, 100);
    t.after(() => clearInterval(sampling));
    const started = Date.now();
    await play(app, 'Memory Flood');

    await waitFor('the web process ended', () => ![null, before].includes(webProcess(app)), { timeout: 120000, interval: 250 });
    clearInterval(sampling);
    await reattach(t, app);
    const state = await waitFor('the library naming the game', async () => {
      const s = await libraryState(app);
      return s.screen === 'library' && s.toasts.length > 0 ? s : null;
    }, { timeout: 30000, interval: 250 });
    t.diagnostic(`ended ${Date.now() - started} ms after Play; web process peak ${peak.toFixed(0)} MiB anonymous`);
    assert.deepEqual(state.toasts, ['Memory Flood used too much memory and was closed.']);
    // The flood got near the ceiling, and was ended soon after it.
    assert.ok(peak >= CEILING_MIB * 0.75 && peak < CEILING_MIB * 1.5, `the flood reached ${peak.toFixed(0)} MiB`);
    const now = webProcess(app);
    assert.ok(now !== null && now !== before, 'a new web process');
    assert.ok(anonMiB(now) < CEILING_MIB, `the new web process holds ${anonMiB(now)} MiB`);
  });

// WebKit's own check holds the ceiling at all times, at its slower poll: a page past it
// without a game open is ended too (reason 1, exceeded the memory limit), and comes back.
test('WebKit ends a web process past the ceiling at its own memory check', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  const before = webProcess(app);
  const mib = Math.ceil(CEILING_MIB * 1.25);
  await app.session.execute(`window.__e2eKeep = [];
    for (let i = 0; i < arguments[0] / 32; i++) window.__e2eKeep.push(new Uint8Array(32 << 20).fill(1));`, [mib]);
  await waitFor('the web process ended', () => ![null, before].includes(webProcess(app)),
    { timeout: 90000, interval: 250 });
  const log = fs.readFileSync(path.join(app.home.env.XDG_DATA_HOME, identifier, 'logs', 'tevrasol.log'), 'utf8');
  assert.match(log, /web process ended \(1\); reloading the page/);
  assert.doesNotMatch(log, /web_watch/);
  await reattach(t, app);
  await waitFor('the page again', () => app.session.execute('return !!window.__TEVRASOL__ && !!document.querySelector("#root > *");'));
});
