// The game library, the catalogue and the player in the real window: a game on disk is listed
// and played by the SWF engine; a catalogue game is downloaded into the library folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import zlib from 'node:zlib';

import { freshHome, launch, programEnv, runDirect, skipReason, waitFor } from '../lib/app.js';
import { CATALOG_PORT, devCatalog, portFree, settingsFor, startCatalog, writeGame } from '../lib/catalog.js';
import { busName, openMenu } from '../lib/dbus.js';

// Page-side helpers. Buttons are found by accessible name (aria-label, else text); a card is
// the <article> around a game.
const helpers = `
  window.__lib ??= {
    named(root, name) {
      // A card's buttons name their game ("Play: Meadow Run") and show the action ("Play").
      return [...root.querySelectorAll('button')].find(
        (el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === name || el.textContent.trim() === name);
    },
    libraryCard(title) {
      return [...document.querySelectorAll('[data-testid=library-card]')]
        .find((card) => card.querySelector('h2')?.textContent === title) ?? null;
    },
    catalogCard(title) {
      return [...document.querySelectorAll('article button[aria-haspopup=dialog]')]
        .find((el) => el.textContent.trim() === title)?.closest('article') ?? null;
    },
    // The text of a catalogue card's action: a button's text, or the download's percent.
    catalogAction(title) {
      const card = this.catalogCard(title);
      if (!card) return null;
      const progress = card.querySelector('[data-testid=download-progress]');
      if (progress) return { progress: progress.textContent.trim() };
      // The action is the card's last button (the details dialog lives in a portal).
      const button = [...card.querySelectorAll('button')].at(-1);
      return { button: button?.textContent.trim() ?? null,
        disabled: button ? button.disabled || button.getAttribute('aria-disabled') === 'true' : null };
    },
    click(root, name) {
      const el = root && this.named(root, name);
      if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
      el.click();
      return true;
    },
    screen() {
      return document.querySelector('main')?.dataset.screen ?? null;
    },
    // The engine runs in a frame of its own inside the player area; its player element.
    engineFrame() {
      return document.querySelector('[data-slot=player-area] iframe[data-slot=engine-frame]');
    },
    enginePlayer() {
      return this.engineFrame()?.contentDocument?.querySelector('ruffle-player, ruffle-object, ruffle-embed') ?? null;
    },
    toasts() {
      return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent.trim());
    },
  };
`;
const page = (app, expr, args = []) => app.session.execute(`${helpers}; return ${expr};`, args);

// The UI follows the browser's language unless one was chosen: these tests read English texts.
async function ensureEnglish(app) {
  await waitFor('the library screen', () => page(app, 'window.__lib.screen()'));
  if ((await app.session.execute('return document.documentElement.lang;')) === 'en') return;
  await app.session.execute("localStorage.setItem('tevrasol:locale', 'en'); location.reload();");
  await waitFor('the English UI', () =>
    app.session.execute("return !!window.__TEVRASOL__ && document.documentElement.lang === 'en' && !!document.querySelector('main');"));
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing (what the driver's screenshots are).
function decodePng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'PNG bit depth');
      assert.equal(body[12], 0, 'PNG interlacing');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + i] = (line[i] + predictor) & 255;
    }
  }
  return { width, height, channels, pixels };
}

// The share of the pixels inside `rect` (CSS pixels, scaled by `scale`) close to `rgb`.
function shareOfColour(png, rect, scale, rgb) {
  let near = 0;
  let all = 0;
  const x0 = Math.max(0, Math.round(rect.x * scale));
  const y0 = Math.max(0, Math.round(rect.y * scale));
  const x1 = Math.min(png.width, Math.round((rect.x + rect.width) * scale));
  const y1 = Math.min(png.height, Math.round((rect.y + rect.height) * scale));
  for (let y = y0; y < y1; y += 2) {
    for (let x = x0; x < x1; x += 2) {
      const at = (y * png.width + x) * png.channels;
      const d = Math.abs(png.pixels[at] - rgb[0]) + Math.abs(png.pixels[at + 1] - rgb[1]) + Math.abs(png.pixels[at + 2] - rgb[2]);
      if (d <= 30) near++;
      all++;
    }
  }
  return all ? near / all : 0;
}

// Waits for the player view's playing phase: the loading overlay has gone and the engine's
// element runs the movie. Fails at once on the view's load error.
function waitPlaying(app) {
  const state = () => page(app, `(() => {
    const area = document.querySelector('[data-slot=player-area]');
    if (!area) return null;
    const player = window.__lib.enginePlayer();
    return {
      loading: area.textContent.includes('Loading game...'),
      error: !!window.__lib.named(area, 'Try again'),
      player: player?.localName ?? null,
      playing: player?.ruffle?.().isPlaying ?? null,
    };
  })()`);
  let last = null;
  return waitFor('the game to play', async () => {
    const s = await state();
    assert.equal(s?.error, false, 'the player shows its load error');
    last = s;
    return s && !s.loading && s.player && s.playing ? s : null;
  }, { timeout: 60000 }).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
}

test('a game in the library folder is listed, plays in the SWF engine and Back returns to the library',
  { skip: skipReason }, async (t) => {
    const home = freshHome();
    const libraryDir = path.join(home.env.HOME, 'Games');
    const background = [0x1e, 0x8c, 0x5a];
    writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
    const app = await launch({ home, settings: settingsFor(libraryDir) });
    t.after(() => app.quit());
    await ensureEnglish(app);

    await waitFor('the card of Meadow Run', () => page(app, 'window.__lib.libraryCard("Meadow Run")'));
    assert.equal(await page(app, 'document.querySelector("h1")?.textContent'), 'Library');
    assert.equal(await page(app, 'document.querySelectorAll("[data-testid=library-card]").length'), 1);
    assert.equal(await page(app, 'window.__lib.libraryCard("Meadow Run").textContent.includes("Your file")'), true);

    const started = Date.now();
    assert.equal(await page(app, 'window.__lib.click(window.__lib.libraryCard("Meadow Run"), "Play")'), true);
    await waitFor('the player view', async () => (await page(app, 'window.__lib.screen()')) === 'player');
    assert.equal(await page(app, '[...document.querySelectorAll("[data-slot=player-view] h1")].map((h) => h.textContent).join()'),
      'Meadow Run');

    const playing = await waitPlaying(app);
    t.diagnostic(`engine element <${playing.player}>, playing ${Date.now() - started} ms after Play`);
    assert.equal(await page(app, 'window.__lib.named(document, "Restart")?.disabled'), false);
    // The engine's frame was written by the page (the page's address, which the engine keys its
    // saves by, and the page's storage) and instantiated the page's compiled module.
    assert.deepEqual(await page(app, `(() => {
      const frame = window.__lib.engineFrame();
      frame.contentWindow.localStorage.setItem('e2e-frame-storage', 'same');
      const out = { href: frame.contentWindow.location.href === location.href, src: frame.getAttribute('src'),
        module: frame.dataset.engineModule ?? null, storage: localStorage.getItem('e2e-frame-storage') };
      localStorage.removeItem('e2e-frame-storage');
      return out;
    })()`), { href: true, src: null, module: 'page', storage: 'same' });

    // The screenshot shows the movie: most of its stage is the movie's background colour.
    const rect = await page(app, `(() => {
      const r = document.querySelector('[data-slot=player-area]').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, scale: window.devicePixelRatio };
    })()`);
    const share = await waitFor('the movie on screen', async () => {
      const file = await app.freshShot('library-playing.png');
      const value = shareOfColour(decodePng(fs.readFileSync(file)), rect, rect.scale, background);
      t.diagnostic(`screenshot: ${file}; ${(value * 100).toFixed(0)} % of the player area in the movie's background`);
      return value > 0.25 ? value : null;
    }, { timeout: 30000, interval: 500 });
    assert.ok(share > 0.25);

    assert.equal(await page(app, 'window.__lib.click(document, "Back")'), true);
    await waitFor('the library again', async () => (await page(app, 'window.__lib.screen()')) === 'library'
      && page(app, 'window.__lib.libraryCard("Meadow Run")'));
    assert.equal(await page(app, 'document.querySelector("main iframe")'), null);
    // The time in the player was recorded: the card now shows its play time.
    await waitFor('the play time on the card', async () =>
      /(Under 1 min|\d+ min)$/.test(await page(app, 'window.__lib.libraryCard("Meadow Run").querySelector("h2 + div").textContent.trim()')));
  });

// The engine's warm-up after start-up runs a small movie in a hidden frame of its own: a Play
// while it runs ends it and plays, and once it is over no frame is left in the page. Neither a
// left game nor the warm-up keeps its realm: only the compiled module stays.
test('a library folder that is not there says so, with its path; once it is back, Try again lists its games',
  { skip: skipReason }, async (t) => {
    const home = freshHome();
    // The library of a drive that is not plugged in.
    const libraryDir = path.join(home.env.HOME, 'usb-stick', 'Games');
    const app = await launch({ home, settings: settingsFor(libraryDir) });
    t.after(() => app.quit());
    await ensureEnglish(app);

    const panel = await waitFor('the missing-folder notice', () => page(app, `(() => {
      const alert = document.querySelector('main [role=alert]');
      return alert ? { title: alert.querySelector('h2')?.textContent, text: alert.textContent } : null;
    })()`));
    assert.equal(panel.title, "Your library folder isn't there");
    assert.ok(panel.text.includes(libraryDir), panel.text);
    assert.equal(await page(app, 'window.__lib.named(document, "Choose folder") !== undefined'), true);

    writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
    assert.equal(await page(app, 'window.__lib.click(document, "Try again")'), true);
    await waitFor('the card of Meadow Run', () => page(app, 'window.__lib.libraryCard("Meadow Run")'));
    assert.equal(await page(app, "document.querySelector('main [role=alert]')"), null);
  });

test('a Play during the engine warm-up plays; after the warm-up no frame is left', { skip: skipReason }, async (t) => {
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
  const app = await launch({ home, settings: settingsFor(libraryDir) });
  t.after(() => app.quit());
  await ensureEnglish(app);
  const frames = () => page(app, `[...document.querySelectorAll('iframe')].map((f) =>
    f.closest('[data-slot=engine-warm-up]') ? 'warm-up' : f.closest('[data-slot=player-area]') ? 'game' : 'other')`);

  // A realm left behind is released: nothing holds its window, so a full collection takes it.
  // The test asks the program's extension for one (tested on its own in the bridge tests):
  // what the test itself allocates only brings about the young generation's collections, and
  // JavaScriptCore's own full collections come when they come. The warm-up's engine is stopped
  // when it is left (a game's view is removed with its frame, whose document then shuts the
  // engine down). `watchRealm` takes the realm of the frame in `slot` (once its player is
  // there when `withPlayer`) and its player when it has one.
  const watchRealm = (slot, { withPlayer = true } = {}) => waitFor(`the ${slot} realm`, () => app.session.execute(`
    const frame = document.querySelector('[data-slot=${slot}] iframe');
    const player = frame?.contentDocument?.querySelector('ruffle-player') ?? null;
    if (!frame?.contentWindow || (arguments[0] && !player)) return false;
    window.__realm = new WeakRef(frame.contentWindow);
    window.__player = player && new WeakRef(player);
    return true;`, [withPlayer]), { timeout: 30000, interval: 10 });
  const stopped = () => app.session.execute('return window.__player?.deref()?.ruffle().isPlaying ?? false;');
  const released = (what) => waitFor(`the ${what}'s realm released`, () => app.session.execute(`
    if (window.__realm.deref() === undefined) return true;
    window.__tevrasolCollect();
    return false;`), { timeout: 30000, interval: 250 });

  // The Play comes as soon as the warm-up's frame is there, before its engine has started.
  await waitFor('the warm-up movie', async () => (await frames()).includes('warm-up'), { timeout: 30000, interval: 20 });
  await watchRealm('engine-warm-up', { withPlayer: false });
  assert.equal(await page(app, 'window.__lib.click(window.__lib.libraryCard("Meadow Run"), "Play")'), true);
  await waitPlaying(app);
  assert.deepEqual(await frames(), ['game']);
  assert.equal(await stopped(), false);
  await released('warm-up');
  await watchRealm('player-area');
  assert.equal(await page(app, 'window.__lib.click(document, "Back")'), true);
  await waitFor('the library again', async () => (await page(app, 'window.__lib.screen()')) === 'library');
  await released('game');

  // A start left alone: the warm-up runs to its end and takes its frame with it.
  await app.session.execute('location.reload();');
  await waitFor('the warm-up movie', async () => (await frames()).includes('warm-up'), { timeout: 30000, interval: 20 });
  await watchRealm('engine-warm-up');
  await waitFor('the warm-up to end', () =>
    page(app, "performance.getEntriesByName('tevrasol:engine-warm', 'mark').length === 1"), { timeout: 30000 });
  assert.deepEqual(await frames(), []);
  assert.equal(await page(app, "document.querySelector('[data-slot=engine-warm-up]')"), null);
  assert.equal(await stopped(), false);
  await released('warm-up');
});

// Started hidden in the tray (as at login), the page is not shown and the engine is not warmed:
// what the warm-up leaves would cost memory all the time the program waits there. The tray menu
// opening (a recent game may be chosen next) warms it at once, still hidden: the module and the
// movie, whose frame is gone once it is over. Shown later, the page does not run it again.
test('started hidden, the engine warms up once the tray menu opens', { skip: skipReason }, async (t) => {
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
  const app = await launch({ home, settings: settingsFor(libraryDir), args: ['--minimized'] });
  t.after(() => app.quit());
  const marks = () => page(app, `['tevrasol:engine-compiled', 'tevrasol:engine-warm']
    .filter((name) => performance.getEntriesByName(name, 'mark').length > 0)`);
  const warmUpFrame = () => page(app, 'document.querySelector("[data-slot=engine-warm-up] iframe") !== null');
  assert.equal(await page(app, 'document.visibilityState'), 'hidden');
  await waitFor('the library loaded', () => page(app, 'window.__lib.libraryCard("Meadow Run") !== null'), { timeout: 15000 });
  await sleep(6000);
  assert.deepEqual(await marks(), []);
  assert.equal(await page(app, 'document.querySelectorAll("iframe").length'), 0);

  await openMenu(await waitFor('the program on the session bus', () => busName(app.pid())));
  await waitFor('the warm-up movie', warmUpFrame, { timeout: 30000, interval: 20 });
  await waitFor('the warm-up', async () => (await marks()).length === 2, { timeout: 30000 });
  assert.equal(await page(app, 'document.visibilityState'), 'hidden');
  assert.equal(await page(app, 'document.querySelectorAll("iframe").length'), 0);

  const second = await runDirect([], programEnv(app.home), { timeout: 20000 });
  assert.equal(second.code, 0, second.output);
  await waitFor('the page shown', async () => (await page(app, 'document.visibilityState')) === 'visible');
  await sleep(3000);
  assert.equal(await page(app, 'document.querySelectorAll("iframe").length'), 0);
});

// The pixels of the player area in a fresh screenshot.
async function playerPixels(app, name) {
  const rect = await page(app, `(() => {
    const r = document.querySelector('[data-slot=player-area]').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, scale: window.devicePixelRatio };
  })()`);
  const png = decodePng(fs.readFileSync(await app.freshShot(name)));
  const x0 = Math.round(rect.x * rect.scale);
  const y0 = Math.round(rect.y * rect.scale);
  const x1 = Math.min(png.width, Math.round((rect.x + rect.width) * rect.scale));
  const y1 = Math.min(png.height, Math.round((rect.y + rect.height) * rect.scale));
  const out = [];
  for (let y = y0; y < y1; y++) {
    const row = (y * png.width) * png.channels;
    for (let x = x0; x < x1; x++) {
      const at = row + x * png.channels;
      out.push(png.pixels[at], png.pixels[at + 1], png.pixels[at + 2]);
    }
  }
  return Buffer.from(out);
}

// Whether the player area shows the same picture 0.7 s apart.
async function stillFor700ms(app, label) {
  const before = await playerPixels(app, `player-${label}-a.png`);
  await sleep(700);
  const after = await playerPixels(app, `player-${label}-b.png`);
  return before.equals(after);
}

const enginePlaying = (app) =>
  page(app, 'window.__lib.enginePlayer()?.ruffle().isPlaying ?? null');

// Opens the player's menu with a real right click on the game and clicks one of its items.
async function playerMenu(app, item) {
  const area = await app.session.findElement('[data-slot=player-area]');
  const shown = () => page(app, `[...document.querySelectorAll('[role=menuitem]')]
    .some((el) => el.textContent.trim() === arguments[0])`, [item]);
  // A right click that reaches the window while the engine's canvas still holds an earlier
  // grab of the driver's pointer can be lost under load: it is sent again, at most twice more.
  for (let attempt = 0; attempt < 3; attempt++) {
    await app.session.clickElement(area, 2);
    try {
      await waitFor(`the menu item ${item}`, shown, { timeout: 5000 });
      break;
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
  // The item is chosen in the page: after the right click the engine's canvas holds the
  // driver's pointer, which would swallow a synthesized left click.
  assert.equal(await page(app, `(() => {
    const el = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === arguments[0]);
    el?.click();
    return !!el;
  })()`, [item]), true);
  await waitFor('the menu to close', async () => !(await page(app, '!!document.querySelector("[role=menu]")')));
}

test('Pause stops the movie and Resume runs it again; hidden to the tray it pauses, shown it resumes unless paused by the user',
  { skip: skipReason }, async (t) => {
    const home = freshHome();
    const libraryDir = path.join(home.env.HOME, 'Games');
    writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
    const app = await launch({ home, settings: { ...settingsFor(libraryDir), closeToTray: true } });
    t.after(() => app.quit());
    await ensureEnglish(app);
    await waitFor('the card of Meadow Run', () => page(app, 'window.__lib.libraryCard("Meadow Run")'));
    assert.equal(await page(app, 'window.__lib.click(window.__lib.libraryCard("Meadow Run"), "Play")'), true);
    await waitPlaying(app);
    await waitFor('the movie to move', async () => !(await stillFor700ms(app, 'running')), { timeout: 30000, interval: 200 });

    await playerMenu(app, 'Pause');
    await waitFor('the engine to stop', async () => (await enginePlaying(app)) === false, { timeout: 10000 });
    // A frame already on its way may still land; after that the picture stays.
    await waitFor('the paused movie to stay still', () => stillFor700ms(app, 'paused'), { timeout: 10000, interval: 200 });

    await playerMenu(app, 'Resume');
    await waitFor('the engine to run', async () => (await enginePlaying(app)) === true, { timeout: 10000 });
    await waitFor('the resumed movie to move', async () => !(await stillFor700ms(app, 'resumed')), { timeout: 30000 });

    // Closed to the tray: the game stops; a second start shows the window and the game runs on.
    const hide = async () => {
      await app.serviceLater('window.close');
      await waitFor('the window to hide', async () => (await app.service('window.isVisible')).value === false);
    };
    const show = async () => {
      const second = await runDirect([], programEnv(app.home), { timeout: 20000 });
      assert.equal(second.code, 0, second.output);
      await waitFor('the window to show', async () => (await app.service('window.isVisible')).value === true);
    };
    await hide();
    await waitFor('the engine to stop', async () => (await enginePlaying(app)) === false);
    await show();
    await waitFor('the engine to run again', async () => (await enginePlaying(app)) === true);
    await waitFor('the movie to move after show', async () => !(await stillFor700ms(app, 'shown')), { timeout: 30000 });

    // Paused by the user before hiding: still paused after show.
    await playerMenu(app, 'Pause');
    await waitFor('the engine to stop', async () => (await enginePlaying(app)) === false, { timeout: 10000 });
    await hide();
    await show();
    await sleep(500);
    assert.equal(await enginePlaying(app), false);
    await waitFor('the user-paused movie to stay still after show', () => stillFor700ms(app, 'user-paused-shown'),
      { timeout: 10000, interval: 200 });
    assert.equal(app.exitCode(), undefined);
  });

// The development catalogue sending files in slices `delayMs` apart, and the program with an
// empty library folder; null when the catalogue's port was taken meanwhile.
async function withCatalog(t, delayMs, extra = [], requests = []) {
  if (!(await startCatalog(t, delayMs, extra, requests))) return null;
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  fs.mkdirSync(libraryDir, { recursive: true });
  const app = await launch({ home, settings: settingsFor(libraryDir) });
  t.after(() => app.quit());
  return { app, libraryDir };
}

const catalogSkip = skipReason || (!(await portFree(CATALOG_PORT))
  && `port ${CATALOG_PORT} (the build's catalogue origin) is taken by another program`);

// Opens the catalogue screen and waits for a game's card.
async function openCatalog(app, title) {
  await ensureEnglish(app);
  assert.equal(await page(app, 'window.__lib.click(document, "Browse catalog")'), true);
  await waitFor('the catalogue screen', async () => (await page(app, 'window.__lib.screen()')) === 'catalog');
  await waitFor(`the catalogue card of ${title}`, () => page(app, 'window.__lib.catalogCard(arguments[0])', [title]));
}

test('the catalogue lists the development games; a download shows progress and ends in the library folder',
  { skip: catalogSkip }, async (t) => {
    const started = await withCatalog(t, 120);
    if (!started) return t.skip(`port ${CATALOG_PORT} was taken meanwhile`);
    const { app, libraryDir } = started;

    await openCatalog(app, 'Crate Escape');
    const { games } = JSON.parse(fs.readFileSync(path.join(devCatalog, 'games.json'), 'utf8'));
    const titles = await page(app, `[...document.querySelectorAll("main article button[aria-haspopup=dialog]")]
      .map((b) => b.textContent.trim())`);
    assert.deepEqual([...titles].sort(), games.map((g) => g.title).sort());
    assert.deepEqual(await page(app, 'window.__lib.catalogAction("Crate Escape")'), { button: 'Add to library', disabled: false });
    const unavailable = games.find((g) => g.file === false);
    if (unavailable) {
      assert.deepEqual(await page(app, 'window.__lib.catalogAction(arguments[0])', [unavailable.title]),
        { button: 'Add to library', disabled: true });
    }

    assert.equal(await page(app, 'window.__lib.click(window.__lib.catalogCard("Crate Escape"), "Add to library")'), true);
    // Progress: the served file arrives in slices, so some percent below 100 is seen on the way.
    const seen = new Set();
    await waitFor('the Play button', async () => {
      const action = await page(app, 'window.__lib.catalogAction("Crate Escape")');
      if (action.progress) seen.add(action.progress);
      return action.button === 'Play';
    }, { timeout: 60000, interval: 20 });
    t.diagnostic(`progress seen: ${[...seen].join(' ')}`);
    assert.ok([...seen].some((p) => /^(\d|[1-9]\d)%$/.test(p)), `a percent below 100 while downloading: ${[...seen]}`);
    await waitFor('the success toast', async () =>
      (await page(app, 'window.__lib.toasts()')).some((text) => text.includes('Crate Escape was added to your library.')));

    const folder = path.join(libraryDir, 'crate-escape');
    assert.deepEqual(fs.readFileSync(path.join(folder, 'game.swf')),
      fs.readFileSync(path.join(devCatalog, 'public/files/crate-escape.swf')));
    const meta = JSON.parse(fs.readFileSync(path.join(folder, 'game.json'), 'utf8'));
    assert.equal(meta.source, 'catalog');
    assert.equal(meta.slug, 'crate-escape');
    assert.equal(meta.title, 'Crate Escape');
    assert.equal(meta.fileUrl, `http://127.0.0.1:${CATALOG_PORT}/files/crate-escape.swf`);
    assert.deepEqual(fs.readdirSync(libraryDir).filter((name) => name.startsWith('.')), [], 'no staging folder is left');

    // The downloaded game plays from its catalogue card, and the library screen lists it.
    assert.equal(await page(app, 'window.__lib.click(window.__lib.catalogCard("Crate Escape"), "Play")'), true);
    await waitFor('the player view', async () => (await page(app, 'window.__lib.screen()')) === 'player');
    await waitPlaying(app);
    assert.equal(await page(app, 'window.__lib.click(document, "Back")'), true);
    await waitFor('the catalogue again', async () => (await page(app, 'window.__lib.screen()')) === 'catalog');
    assert.equal(await page(app, 'window.__lib.click(document.querySelector("[data-sidebar=sidebar]") ?? document, "Library")'), true);
    await waitFor('the downloaded game in the library', () => page(app, 'window.__lib.libraryCard("Crate Escape")'));
  });

test('cancelling a slow download returns the button and leaves nothing in the library folder',
  { skip: catalogSkip }, async (t) => {
    // 20 slices a second and a half apart: half a minute, far longer than the test needs.
    const started = await withCatalog(t, 1500);
    if (!started) return t.skip(`port ${CATALOG_PORT} was taken meanwhile`);
    const { app, libraryDir } = started;

    await openCatalog(app, 'Neon Drift');
    assert.equal(await page(app, 'window.__lib.click(window.__lib.catalogCard("Neon Drift"), "Add to library")'), true);
    await waitFor('the download to start', async () => (await page(app, 'window.__lib.catalogAction("Neon Drift")')).progress);
    await waitFor('the staging folder', () => fs.existsSync(path.join(libraryDir, '.neon-drift.part')));

    assert.equal(await page(app, 'window.__lib.click(window.__lib.catalogCard("Neon Drift"), "Cancel the download of Neon Drift")'), true);
    await waitFor('the button to come back', async () =>
      (await page(app, 'window.__lib.catalogAction("Neon Drift")')).button === 'Add to library', { timeout: 15000 });
    await waitFor('an empty library folder', () => fs.readdirSync(libraryDir).length === 0, { timeout: 5000 })
      .catch(() => assert.fail(`left in the library folder: ${fs.readdirSync(libraryDir).join(', ')}`));
    assert.deepEqual(await page(app, 'window.__lib.toasts()'), [], 'a cancelled download shows no toast');
  });

test('covers that never finish arriving do not hold up the catalogue\'s own requests',
  { skip: catalogSkip }, async (t) => {
    // Every cover is held for a minute: far longer than the test, so all stay in flight.
    const requests = [];
    const started = await withCatalog(t, 0, ['--cover-delay-ms', '60000', '--log-requests'], requests);
    if (!started) return t.skip(`port ${CATALOG_PORT} was taken meanwhile`);
    const { app } = started;
    await openCatalog(app, 'Crate Escape');
    await waitFor('covers on their way', () => requests.some((line) => line.startsWith('GET /covers/')));

    // A search while the covers hang: its request reaches the catalogue and its answer shows.
    const field = await app.session.findElement('input[type=search]');
    await app.session.sendKeys(field, 'neon');
    await waitFor('the search request', () => requests.some((line) => /^GET \/api\/v1\/games\?.*q=neon/.test(line)),
      { timeout: 20000 });
    await waitFor('the search result', async () => {
      const titles = await page(app, `[...document.querySelectorAll("main article button[aria-haspopup=dialog]")]
        .map((b) => b.textContent.trim())`);
      return titles.length === 1 && titles[0] === 'Neon Drift';
    }, { timeout: 20000 });
    const covers = requests.filter((line) => line.startsWith('GET /covers/')).length;
    t.diagnostic(`cover requests while the search went through: ${covers}`);
  });
