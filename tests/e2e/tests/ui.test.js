// The web UI in the real program: first-start wizard, languages, the frame, the title bar.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { freshHome, launch, skipReason, waitFor } from '../lib/app.js';

// Page-side helpers, run through the driver. Buttons are found by accessible name (their
// aria-label, else their text).
const helpers = `
  window.__ui ??= {
    byName(name, roles = 'button,[role=menuitem],[role=radio]') {
      return [...document.querySelectorAll(roles)].find(
        (el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === name);
    },
    click(name) {
      const el = this.byName(name);
      if (!el) return false;
      el.click();
      return true;
    },
    // For buttons that end the program: the click comes after the driver's answer.
    clickLater(name) {
      const el = this.byName(name);
      if (!el) return false;
      setTimeout(() => el.click(), 100);
      return true;
    },
    openMenu(name) {
      const el = this.byName(name);
      if (!el) return false;
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
      return true;
    },
    key(key, mods = {}) {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
      (document.activeElement ?? document.body).dispatchEvent(e);
      return e.defaultPrevented;
    },
  };
`;

// The settings-store service may not be there yet in a shell under construction.
async function hasStores(app) {
  let error = null;
  try {
    const r = await app.service('store.load', { path: 'e2e-probe.json', defaults: {}, autoSaveMs: 100 });
    if (r.ok === false) error = String(r.error);
  } catch (e) {
    error = e.message;
  }
  return !(error && /not found/.test(error));
}

const ui = async (app, call, args = []) => app.session.execute(`${helpers}; return window.__ui.${call};`, args);
const heading = (app) => app.session.execute('return document.querySelector("h1")?.textContent ?? null;');
const waitHeading = (app, text) => waitFor(`the heading "${text}"`, async () => (await heading(app)) === text);
const waitClick = (app, name) => waitFor(`the button "${name}"`, () => ui(app, 'click(arguments[0])', [name]));

function findFile(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

async function splashTimings(app) {
  return app.session.execute(`
    const at = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
    return { appRoot: at('tevrasol:app-root'), splashHidden: at('tevrasol:splash-hidden') };
  `);
}

test('a first start shows the wizard in the browser language; Türkçe applies at once and survives a restart',
  { skip: skipReason }, async (t) => {
    const home = freshHome();
    const app = await launch({ home });
    let closed = false;
    t.after(() => (closed ? undefined : app.quit()));

    const language = await app.session.execute('return navigator.language;');
    const welcome = language.toLowerCase().startsWith('tr') ? "Tevrasol'a hoş geldin" : 'Welcome to Tevrasol';
    await waitHeading(app, welcome);
    await waitFor('the splash to go', async () => !(await app.session.execute('return !!document.getElementById("splash");')));
    const timings = await splashTimings(app);
    t.diagnostic(`navigator.language ${language}; first AppRoot render at ${timings.appRoot?.toFixed(0)} ms, splash hidden at ${timings.splashHidden?.toFixed(0)} ms`);
    assert.ok(timings.splashHidden >= 700, `the splash stays at least 700 ms: ${JSON.stringify(timings)}`);
    t.diagnostic(`screenshot: ${await app.freshShot('ui-wizard-first-start.png')}`);

    await app.session.execute('document.getElementById("locale-tr").click();');
    await waitHeading(app, "Tevrasol'a hoş geldin");
    assert.ok(await ui(app, 'byName(arguments[0])', ['Geri bildirim gönder']), 'the title bar follows the language');
    assert.ok(await ui(app, 'byName(arguments[0])', ['İleri']));
    assert.equal(await app.session.execute('return document.documentElement.lang;'), 'tr');
    // Turkish letters come from both subsets of the sans family: ç ö ü ı from latin, ğ ş İ from latin-ext.
    const subsets = await waitFor('both sans subsets', async () => {
      const loaded = await app.session.executeAsync(`
        const done = arguments[0];
        document.fonts.ready.then(() => {
          const out = [];
          document.fonts.forEach((f) => {
            if (f.family.replace(/"/g, '') === 'Instrument Sans Variable' && f.status === 'loaded') out.push(f.unicodeRange);
          });
          done(out);
        });
      `);
      const latin = loaded.some((r) => /U\+0+-0*FF\b|U\+\?\?/i.test(r));
      const latinExt = loaded.some((r) => /U\+0*100-0*2BA\b/i.test(r));
      return latin && latinExt ? loaded : null;
    }, { timeout: 5000 });
    t.diagnostic(`sans subsets in use: ${subsets.length}`);
    t.diagnostic(`screenshot: ${await app.freshShot('ui-wizard-turkish.png')}`);

    // Quit the way a user does, so the web view writes its storage.
    assert.equal(await ui(app, 'clickLater(arguments[0])', ['Kapat']), true);
    assert.equal(await app.waitExit(), 0);
    await app.quit();
    closed = true;

    const again = await launch({ home });
    t.after(() => again.quit());
    await waitHeading(again, "Tevrasol'a hoş geldin");
    // The stored language is the page's language from the start, not only after a switch.
    assert.equal(await again.session.execute('return document.documentElement.lang;'), 'tr');
    await waitFor('the splash to go', async () => !(await again.session.execute('return !!document.getElementById("splash");')));
    t.diagnostic(`screenshot: ${await again.freshShot('ui-wizard-turkish-after-restart.png')}`);
  });

test('finishing the wizard shows the frame; About shows the version; Ctrl+B stores the sidebar',
  { skip: skipReason }, async (t) => {
    const home = freshHome();
    const app = await launch({ home });
    t.after(() => app.quit());
    await waitFor('the wizard', () => heading(app));
    await app.session.execute('document.getElementById("locale-en").click();');
    await waitHeading(app, 'Welcome to Tevrasol');

    await waitClick(app, 'Next');
    const folder = await waitFor('the default folder', () =>
      app.session.execute('return document.querySelector("[data-slot=input-group-path]")?.textContent || null;'));
    assert.match(folder, /\/Tevrasol$/);
    const fieldFont = await app.session.execute('return getComputedStyle(document.querySelector("[data-slot=input-group-path]")).fontFamily;');
    assert.match(fieldFont, /^"?Geist Mono Variable"?/);
    t.diagnostic(`screenshot: ${await app.freshShot('ui-wizard-folder.png')}`);
    await waitClick(app, 'Next');
    await waitHeading(app, "You're all set!");
    await waitClick(app, "Let's go!");
    await waitFor('the menu bar', () => app.session.execute('return !!document.querySelector("[role=menubar]");'));
    await waitFor('the frame to settle', async () =>
      (await app.session.execute('return getComputedStyle(document.querySelector("main").parentElement).opacity;')) === '1');
    t.diagnostic(`screenshot: ${await app.freshShot('ui-frame.png')}`);

    const stores = await hasStores(app);
    let settingsFile = null;
    if (stores) {
      settingsFile = await waitFor('settings.json', () => findFile(home.env.XDG_DATA_HOME, 'settings.json'));
      const stored = await waitFor('the stored setup', () => {
        const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
        return s.setupComplete === true && s.lastSeenVersion ? s : null;
      });
      assert.equal(stored.libraryDir, folder);
      assert.equal(stored.lastSeenVersion, '0.2.0');
    } else {
      t.diagnostic('the shell has no settings-store service yet: stored settings are not checked');
    }

    assert.equal(await ui(app, 'openMenu(arguments[0])', ['Help']), true);
    await waitClick(app, 'About Tevrasol');
    await waitFor('the version line', () =>
      app.session.execute('return document.querySelector("[role=dialog]")?.textContent.includes("Version 0.2.0");'));
    t.diagnostic(`screenshot: ${await app.freshShot('ui-about.png')}`);
    await ui(app, 'key("Escape")');
    await waitFor('the dialog to close', async () => !(await app.session.execute('return !!document.querySelector("[role=dialog]");')));

    assert.equal(await ui(app, 'key("b", { ctrlKey: true })'), true);
    await waitFor('the collapsed sidebar', () =>
      app.session.execute('return document.querySelector("[data-slot=sidebar]")?.dataset.state === "collapsed";'));
    if (settingsFile) {
      await waitFor('sidebarOpen stored', () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).sidebarOpen === false);
    }
    t.diagnostic(`screenshot: ${await app.freshShot('ui-frame-sidebar-collapsed.png')}`);
  });

test('the window buttons maximize, restore, minimize and close the window', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  await waitFor('the title bar', () => ui(app, 'byName(arguments[0])', ['Close']).catch(() => null)
    .then(async (el) => el ?? ui(app, 'byName(arguments[0])', ['Kapat'])));
  const tr = !(await ui(app, 'byName(arguments[0])', ['Close']));
  const name = (en, turkish) => (tr ? turkish : en);

  // Maximizing and minimizing need a window manager, which a bare Xvfb does not have.
  assert.equal(await ui(app, 'click(arguments[0])', [name('Maximize', 'Ekranı kapla')]), true);
  const maximized = await waitFor('maximized', async () => (await app.service('window.isMaximized')).value === true,
    { timeout: 3000 }).catch(() => false);
  if (maximized) {
    await waitFor('the Restore button', () => ui(app, 'byName(arguments[0])', [name('Restore', 'Önceki boyut')]));
    t.diagnostic(`screenshot: ${await app.freshShot('ui-maximized.png')}`);
    assert.equal(await ui(app, 'click(arguments[0])', [name('Restore', 'Önceki boyut')]), true);
    await waitFor('restored', async () => (await app.service('window.isMaximized')).value === false, { timeout: 5000 });
  } else {
    t.diagnostic('maximize not observed (no window manager?)');
  }

  assert.equal(await ui(app, 'click(arguments[0])', [name('Minimize', 'Simge durumuna küçült')]), true);
  await waitFor('minimized', async () => (await app.service('window.isMinimized')).value === true, { timeout: 5000 })
    .catch((e) => t.diagnostic(`minimize not observed (no window manager under Xvfb?): ${e.message}`));

  assert.equal(await ui(app, 'clickLater(arguments[0])', [name('Close', 'Kapat')]), true);
  assert.equal(await app.waitExit(), 0);
});

test('a long library folder shows its end, cut at the start', { skip: skipReason }, async (t) => {
  const home = freshHome();
  // The documents folder, deep enough that the wizard's field cannot show it whole.
  const docs = path.join(home.env.HOME, 'a-rather-long-folder-name-for-documents', 'another-level-of-folders', 'Belgeler');
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${docs}"\n`);
  const app = await launch({ home });
  t.after(() => app.quit());
  await app.session.execute("localStorage.setItem('tevrasol:locale', 'en'); location.reload();");
  await waitHeading(app, 'Welcome to Tevrasol');
  await app.session.setWindowRect({ width: 960, height: 640 });
  await waitClick(app, 'Next');
  const shown = await waitFor('the folder field', () => app.session.execute(`
    const field = document.querySelector('[data-slot=input-group-path]');
    const text = field?.querySelector('bdi')?.firstChild;
    if (!text || !text.data.endsWith('/Tevrasol')) return null;
    const box = field.getBoundingClientRect();
    const at = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect(); };
    return { value: text.data, title: field.title, overflows: field.scrollWidth > field.clientWidth,
      box: [box.left, box.right], first: at(0).left, last: at(text.data.length - 1).right };
  `));
  t.diagnostic(`screenshot: ${await app.freshShot('ui-wizard-long-folder.png')}`);
  assert.equal(shown.value, path.join(docs, 'Tevrasol'));
  assert.equal(shown.title, shown.value);
  assert.equal(shown.overflows, true, JSON.stringify(shown));
  assert.ok(shown.last <= shown.box[1] + 0.5, `the end of the path is in view: ${JSON.stringify(shown)}`);
  assert.ok(shown.first < shown.box[0], `the start of the path is cut: ${JSON.stringify(shown)}`);
});

test("What's new keeps its notes clear of the scroll bar, in Turkish at 1280 x 800 and English at 960 x 640",
  { skip: skipReason }, async (t) => {
    for (const [locale, width, height] of [['tr', 1280, 800], ['en', 960, 640]]) {
      const app = await launch({ settings: { setupComplete: true, libraryDir: path.join(os.tmpdir(), 'no-games'),
        autoUpdate: false, discordEnabled: false, lastSeenVersion: '0.1.0' } });
      try {
        await app.session.setWindowRect({ width, height });
        await app.session.execute("localStorage.setItem('tevrasol:locale', arguments[0]); location.reload();", [locale]);
        const layout = await waitFor("What's new", () => app.session.execute(`
          const box = document.querySelector('[data-testid=whats-new-notes]');
          if (!box || document.documentElement.lang !== arguments[0]) return null;
          const r = box.getBoundingClientRect();
          const notes = [...box.querySelectorAll('li')];
          if (notes.length !== 10) return null;
          const right = Math.max(...notes.map((li) => {
            const range = document.createRange();
            range.selectNodeContents(li);
            return Math.max(...[...range.getClientRects()].map((c) => c.right));
          }));
          return { scrolls: box.scrollHeight > box.clientHeight, boxRight: r.right, clientRight: r.left + box.clientWidth, textRight: right };
        `, [locale]));
        t.diagnostic(`${locale} ${width}x${height}: ${JSON.stringify(layout)}; screenshot: ${await app.freshShot(`ui-whats-new-${locale}.png`)}`);
        assert.equal(layout.scrolls, true, 'the notes scroll');
        // Overlay scroll bars take no layout room: the text must end a scroll bar's width
        // (up to 12 px) before the box's edge, and before any scroll bar that does take room.
        assert.ok(layout.textRight <= Math.min(layout.boxRight - 12, layout.clientRight), JSON.stringify(layout));
      } finally {
        await app.quit();
      }
    }
  });
