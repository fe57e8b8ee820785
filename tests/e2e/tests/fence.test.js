// Games are untrusted: hand-made hostile movies, played from the library as a user would, try
// to read another game's files, to reach a server on the loopback address and to fill the
// shared local storage with saves. None of it may reach its target, and a normal game still
// plays and saves.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { freshHome, launch, skipReason, waitFor } from '../lib/app.js';
import { writeGameFolder } from '../lib/catalog.js';
import {
  callMethod, fn, getMember, getUrl2, getVar, ifTrue, jump, label, newObject, op, push, setMember, setVar,
  sharedObject, swf,
} from '../lib/swf.js';

// A normal game: it saves "ran" in its shared object "victim" and stops on its first frame.
const victimMovie = () => swf({
  background: [0x1e, 0x8c, 0x5a],
  actions: [
    setVar('so', sharedObject('victim')),
    setMember(getMember(getVar('so'), 'data'), 'ran', [push('victim-ran')]),
    callMethod(getVar('so'), 'flush'), op('Pop'),
    op('Stop'),
  ],
});

// Reads each of `probes` ({name: url}) with a LoadVars and saves what came back in its shared
// object "fence" as "<name>=refused" or "<name>=bytes:<length>"; loads each of `movies` into a
// level of its own and each of `variables` into the root.
function probeMovie({ probes, movies, variables }) {
  // report(src): so.data[this.probe] = this.probe + (src == undefined ? "=refused" : "=bytes:" + src.length)
  const report = fn('report', ['src'], [
    getMember(getVar('so'), 'data'), getMember(getVar('this'), 'probe'), getMember(getVar('this'), 'probe'),
    getVar('src'), push(undefined), op('Equals2'), ifTrue('refused'),
    push('=bytes:'), getMember(getVar('src'), 'length'), op('Add2'), op('Add2'), op('SetMember'), jump('flush'),
    label('refused'), push('=refused'), op('Add2'), op('SetMember'),
    label('flush'), callMethod(getVar('so'), 'flush'), op('Pop'),
  ]);
  return swf({
    actions: [
      setVar('so', sharedObject('fence')),
      report,
      ...Object.entries(probes).map(([name, url]) => [
        setVar('lv', newObject('LoadVars')),
        setMember(getVar('lv'), 'probe', [push(name)]),
        setMember(getVar('lv'), 'onData', [getVar('report')]),
        callMethod(getVar('lv'), 'load', [[push(url)]]), op('Pop'),
      ]),
      movies.map((url, i) => [push(url, `_level${i + 1}`), getUrl2({ target: true })]),
      variables.map((url) => [push(url, '_root'), getUrl2({ method: 1, target: true, variables: true })]),
      op('Stop'),
    ],
  });
}

// Saves a new shared object of 128 Ki characters in every frame, without end, under names
// that no earlier play used ("flood<time>-<n>").
const floodMovie = () => {
  const write = [
    setVar('i', getVar('i'), op('Increment')),
    setVar('so', callMethod(getVar('SharedObject'), 'getLocal',
      [[push('flood'), getVar('t'), op('Add2'), push('-'), op('Add2'), getVar('i'), op('Add2')]])),
    setMember(getMember(getVar('so'), 'data'), 's', [getVar('s')]),
    callMethod(getVar('so'), 'flush'), op('Pop'),
  ];
  return swf({
    frames: [
      [
        getVar('s'), push(undefined), op('Equals2'), op('Not'), ifTrue('built'),
        setVar('s', push('x')), setVar('i', push(0)), setVar('t', callMethod(newObject('Date'), 'getTime')),
        label('double'), setVar('s', getVar('s'), getVar('s'), op('Add2')),
        getVar('s'), push('length'), op('GetMember'), push(131072), op('Less2'), ifTrue('double'),
        label('built'), write,
      ],
      [write],
    ],
  });
};

// Page-side helpers: a library card's Play, Back, the engine's player and the saves in the
// page's local storage (the engine keeps each shared object there, base64 of its bytes).
const helpers = `
  window.__fence ??= {
    button(root, name) {
      return [...root.querySelectorAll('button')].find(
        (el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === name || el.textContent.trim() === name) ?? null;
    },
    play(title) {
      const card = [...document.querySelectorAll('[data-testid=library-card]')]
        .find((c) => c.querySelector('h2')?.textContent === title);
      const button = card && this.button(card, 'Play');
      button?.click();
      return !!button;
    },
    screen() { return document.querySelector('main')?.dataset.screen ?? null; },
    player() {
      return document.querySelector('[data-slot=player-area] iframe[data-slot=engine-frame]')
        ?.contentDocument?.querySelector('ruffle-player') ?? null;
    },
    saves(suffix) {
      return Object.keys(localStorage).filter((k) => k.endsWith(suffix))
        .map((k) => ({ key: k, size: k.length + localStorage.getItem(k).length,
          text: (() => { try { return atob(localStorage.getItem(k)); } catch { return ''; } })() }));
    },
  };
`;
const page = (app, expr, args = []) => app.session.execute(`${helpers}; return ${expr};`, args);

// Reloads the page and waits for the new one's library.
async function reload(app) {
  await app.reload();
  await waitFor('the page again', () => page(app, 'window.__fence.screen() === "library"'));
}

async function play(app, title) {
  await waitFor(`the card of ${title}`, () => page(app, `window.__fence.play(${JSON.stringify(title)})`));
  let last = null;
  await waitFor(`${title} to play`, async () => {
    last = await page(app, `({ screen: window.__fence.screen(), player: !!window.__fence.player(),
      text: document.querySelector('[data-slot=player-area]')?.textContent.trim() ?? null })`);
    return page(app, 'window.__fence.player()?.ruffle?.().isPlaying === true');
  }, { timeout: 60000 }).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
}

async function leave(app) {
  assert.equal(await page(app, '(() => { const b = window.__fence.button(document, "Back"); b?.click(); return !!b; })()'), true);
  await waitFor('the library', async () => (await page(app, 'window.__fence.screen()')) === 'library');
}

// A loopback server that records every connection made to it (HTTP, TLS or WebSocket alike).
async function listenLoopback(t) {
  const seen = [];
  const server = http.createServer((req, res) => res.end('answer=from-loopback'));
  server.on('connection', () => seen.push('connection'));
  server.on('request', (req) => seen.push(`${req.method} ${req.url}`));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { port: server.address().port, seen };
}

test('hostile games reach no other game, no network address and no more than their share of the storage',
  { skip: skipReason, timeout: 300000 }, async (t) => {
    const loopback = await listenLoopback(t);
    const home = freshHome();
    const libraryDir = path.join(home.env.HOME, 'Games');
    writeGameFolder(libraryDir, 'local-meadow', 'Meadow', victimMovie());
    writeGameFolder(libraryDir, 'local-flood', 'Flood', floodMovie());
    const app = await launch({ home, settings: {
      setupComplete: true, libraryDir, autoUpdate: false, discordEnabled: false, lastSeenVersion: '0.2.0',
    } });
    t.after(() => app.quit());
    await app.session.execute("localStorage.setItem('tevrasol:locale', 'en');");
    await reload(app);
    assert.equal(await app.session.execute('return document.documentElement.lang;'), 'en');

    // The probe asks for the other game's files by the local-file scheme, for the app's own
    // page and its bridge, and for the loopback server by every scheme the engine loads with.
    const asset = (name) => app.session.execute('return window.__TEVRASOL__.convertFileSrc(arguments[0]);',
      [path.join(libraryDir, 'local-meadow', name)]);
    const net = `127.0.0.1:${loopback.port}`;
    const probes = {
      json: await asset('game.json'),
      swf: await asset('game.swf'),
      page: 'app://localhost/index.html',
      bridge: 'ipc://localhost/library_list',
      http: `http://${net}/load-vars`,
      https: `https://${net}/load-vars`,
      name: `http://localhost:${loopback.port}/by-name`,
    };
    writeGameFolder(libraryDir, 'local-probe', 'Probe', probeMovie({
      probes,
      movies: [await asset('game.swf'), `http://${net}/movie.swf`],
      variables: [`http://${net}/variables`],
    }));
    await reload(app);

    await play(app, 'Probe');
    const results = await waitFor('every probe to be answered', async () => {
      const [save] = await page(app, 'window.__fence.saves("/fence")');
      const found = Object.keys(probes).map((name) => save?.text.match(new RegExp(`${name}=(refused|bytes:\\d+)`))?.[0]);
      return found.every(Boolean) ? found : null;
    }, { timeout: 30000 });
    assert.deepEqual(results, Object.keys(probes).map((name) => `${name}=refused`));
    await sleep(1000);
    assert.deepEqual(loopback.seen, [], 'the loopback server was reached');
    // The other game's movie did not run inside the probe (it would have saved its mark).
    assert.deepEqual(await page(app, 'window.__fence.saves("/victim")'), []);
    await leave(app);

    // The flood saves until its share is used up; the saves that fit stay. Played again, it
    // finds its share used by the saves it left.
    for (const round of [1, 2]) {
      await play(app, 'Flood');
      let last = -1;
      const flooded = await waitFor('the flood to stop growing', async () => {
        const size = (await page(app, 'window.__fence.saves("")')).filter((s) => /\/flood[\d-]+$/.test(s.key))
          .reduce((sum, s) => sum + s.size, 0);
        const stable = size > 0 && size === last;
        last = size;
        return stable ? size : null;
      }, { timeout: 60000, interval: 2000 });
      t.diagnostic(`the flood's saves after play ${round}: ${flooded} characters`);
      assert.ok(flooded <= 1024 * 1024, `the flood kept ${flooded} characters`);
      assert.ok(flooded > 512 * 1024, `the flood stopped early, at ${flooded} characters`);
      await leave(app);
    }

    // Another game still saves, and the page's own setting is still written.
    await play(app, 'Meadow');
    await waitFor('the save of Meadow', async () =>
      (await page(app, 'window.__fence.saves("/victim")')).some((s) => s.text.includes('victim-ran')));
    await page(app, 'window.__fence.player().ruffle().suspend()');
    await waitFor('the game to pause', () => page(app, 'window.__fence.player().ruffle().isPlaying === false'));
    await leave(app);
    assert.equal(await app.session.execute(`
      try { localStorage.setItem('tevrasol:locale', 'tr'); return localStorage.getItem('tevrasol:locale'); }
      catch (e) { return e.name; }`), 'tr');
    await reload(app);
    assert.equal(await app.session.execute('return document.documentElement.lang;'), 'tr');
  });
