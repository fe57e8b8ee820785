// The UI for keyboard and screen-reader users and at large text sizes, in the real window:
// axe-core on every screen and dialog in both languages, focus that never falls to <body>,
// a way out of a running game, focus rings that can be seen, dialogs that fit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { freshHome, launch, skipReason, waitFor } from '../lib/app.js';
import { CATALOG_PORT, portFree, settingsFor, startCatalog, writeGame } from '../lib/catalog.js';
import { KEYS } from '../lib/webdriver.js';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Page-side helpers. A control is found by its accessible name (aria-label, else its text).
const helpers = `
  window.__a11y ??= {
    byName(name, root = document) {
      return [...root.querySelectorAll('button, [role=menuitem], [role=combobox], a')].find(
        (el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === name);
    },
    // Focuses a control and activates it as the keyboard does.
    press(name, root = document) {
      const el = this.byName(name, root);
      if (!el) return false;
      el.focus();
      el.click();
      return true;
    },
    // Opens a menu or select from its trigger, as Enter on it does.
    open(name) {
      const el = this.byName(name);
      if (!el) return false;
      el.focus();
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      return true;
    },
    escape() {
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    },
    active() {
      const el = document.activeElement;
      if (!el || el === document.body) return 'body';
      return el.getAttribute('aria-label') ?? (el.textContent.trim() || el.localName);
    },
    screen() {
      return document.querySelector('main')?.dataset.screen ?? null;
    },
  };
`;
const page = (app, expr, args = []) => app.session.execute(`${helpers}; return ${expr};`, args);
const until = (app, what, expr, args = [], options = {}) =>
  waitFor(what, () => page(app, expr, args), options);

// The rules about the page's structure as a whole: while a popup (a menu, a select, a dialog)
// is open, the page behind it is hidden on purpose, and these are checked on the screen itself.
const PAGE_RULES = ['landmark-one-main', 'page-has-heading-one', 'region'];

// The serious and moderate findings of axe-core on the page as it is now; `popup` when a menu,
// a select or a dialog is open over the screen.
async function axe(app, popup = false) {
  await app.session.execute(`if (!window.axe) (0, eval)(arguments[0]);`, [axeSource]);
  return app.session.executeAsync(`
    const [popup, pageRules, done] = arguments;
    // The experimental rule is the one that tells a visible label from a different spoken one.
    window.axe.configure({ rules: [{ id: 'label-content-name-mismatch', enabled: true }] });
    const rules = Object.fromEntries(pageRules.map((id) => [id, { enabled: !popup }]));
    window.axe.run(document, { iframes: false, resultTypes: ['violations'], rules }).then(
      (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'moderate')
        .map((v) => ({ id: v.id, nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }))),
      (e) => done([{ id: 'axe failed', nodes: [String(e)] }]));
  `, [popup, PAGE_RULES]);
}

async function setLocale(app, locale) {
  await app.session.execute("localStorage.setItem('tevrasol:locale', arguments[0]); location.reload();", [locale]);
  await waitFor(`the page in ${locale}`, () => app.session.execute(
    "return !!window.__TEVRASOL__ && document.documentElement.lang === arguments[0] && !document.getElementById('splash');",
    [locale]));
  await sleep(400);
}

const dialogOpen = (app) => until(app, 'a dialog', "!!document.querySelector('[role=dialog], [role=alertdialog]')");
const dialogGone = (app) => until(app, 'the dialog to close', "!document.querySelector('[role=dialog], [role=alertdialog]')");
const menuOpen = (app) => until(app, 'a menu', "!!document.querySelector('[role=menu], [role=listbox]')");

// A library of two games of the user's own, the catalogue running (when its port is free) and
// the program opened on the library.
async function libraryApp(t, { env = {}, settings = {}, catalogDelayMs = 0 } = {}) {
  const catalog = (await portFree(CATALOG_PORT)) ? await startCatalog(t, catalogDelayMs) : null;
  const home = freshHome();
  const libraryDir = path.join(home.env.HOME, 'Games');
  writeGame(libraryDir, 'local-meadow-run', { title: 'Meadow Run', palette: ['#1e8c5a', '#ffd23f', '#ff4f79'] });
  writeGame(libraryDir, 'local-night-drive', { title: 'Night Drive', palette: ['#1b1140', '#ff3d9a', '#35e0ff'] });
  writeGame(libraryDir, 'local-sky-hop', { title: 'Sky Hop', palette: ['#2b1d0e', '#f2a541', '#f7e08b'] });
  const app = await launch({ home, env, settings: { ...settingsFor(libraryDir), ...settings } });
  t.after(() => app.quit());
  return { app, libraryDir, catalog: !!catalog };
}

test('axe-core finds nothing serious or moderate on any screen, dialog or open menu, in English and Turkish',
  { skip: skipReason }, async (t) => {
    const findings = [];
    const check = async (app, label, popup = false) => {
      const found = await axe(app, popup);
      if (found.length) findings.push({ screen: label, found });
    };

    // The wizard, each step.
    const wizard = await launch();
    t.after(() => wizard.quit());
    for (const locale of ['en', 'tr']) {
      await setLocale(wizard, locale);
      for (let step = 1; step <= 3; step++) {
        await until(wizard, `wizard step ${step}`, "document.querySelector('[data-testid=step-counter]')?.textContent === arguments[0]", [`${step}/3`]);
        await sleep(400);
        await check(wizard, `${locale} wizard step ${step}`);
        if (step < 3) await page(wizard, 'window.__a11y.press(arguments[0])', [locale === 'en' ? 'Next' : 'İleri']);
      }
    }
    await wizard.quit();

    // The frame and its screens, with a download running in the catalogue.
    const { app, catalog } = await libraryApp(t, { catalogDelayMs: 1500 });
    if (!catalog) t.diagnostic(`port ${CATALOG_PORT} is taken: the catalogue screens are not checked`);
    for (const locale of ['en', 'tr']) {
      const en = locale === 'en';
      const name = (english, turkish) => (en ? english : turkish);
      await setLocale(app, locale);
      await until(app, 'the library', "document.querySelectorAll('[data-testid=library-card]').length === 3");
      await check(app, `${locale} library`);
      assert.equal(await page(app, "document.querySelector('section[aria-label*=Alt]')?.getAttribute('aria-label')"),
        name('Notifications (Alt+T)', 'Bildirimler (Alt+T)'));

      await page(app, 'window.__a11y.open(arguments[0])', [name('Sort', 'Sırala')]);
      await menuOpen(app);
      await check(app, `${locale} library, sort select open`, true);
      await page(app, 'window.__a11y.escape()');

      await page(app, 'window.__a11y.open(arguments[0])', [name('More options for Meadow Run', 'Meadow Run için diğer seçenekler')]);
      await menuOpen(app);
      await check(app, `${locale} library, card menu open`, true);
      await page(app, 'window.__a11y.press(arguments[0], document.querySelector("[role=menu]"))', [name('Remove', 'Kaldır')]);
      await dialogOpen(app);
      await check(app, `${locale} remove dialog`, true);
      await page(app, 'window.__a11y.escape()');
      await dialogGone(app);

      await page(app, 'window.__a11y.open(arguments[0])', [name('Help', 'Yardım')]);
      await menuOpen(app);
      await check(app, `${locale} title bar menu open`, true);
      await page(app, 'window.__a11y.press(arguments[0], document.querySelector("[role=menu]"))', [name('About Tevrasol', "Tevrasol hakkında")]);
      await dialogOpen(app);
      await check(app, `${locale} About`, true);
      await page(app, 'window.__a11y.escape()');
      await dialogGone(app);

      await page(app, 'window.__a11y.press(arguments[0])', [name('Settings', 'Ayarlar')]);
      await until(app, 'the settings', "window.__a11y.screen() === 'settings'");
      await sleep(300);
      await check(app, `${locale} settings`);

      if (catalog) {
        await page(app, 'window.__a11y.press(arguments[0])', [name('Catalog', 'Katalog')]);
        await until(app, 'the catalogue cards', "document.querySelectorAll('main article').length > 3");
        await sleep(500);
        await check(app, `${locale} catalogue`);
        // One tab stop per action on a card: the details (its title) and the library action.
        const stops = await page(app, `[...document.querySelectorAll('main article')].map((card) =>
          [...card.querySelectorAll('button, a[href], input, [tabindex]')].filter((el) => el.tabIndex >= 0 && !el.disabled).length)`);
        assert.deepEqual([...new Set(stops)], [2], JSON.stringify(stops));
        const add = name('Add to library: Neon Drift', 'Kütüphaneye ekle: Neon Drift');
        const cancel = name('Cancel the download of Neon Drift', 'Neon Drift indirmesini iptal et');
        await page(app, 'window.__a11y.press(arguments[0])', [add]);
        const percent = await until(app, 'the running download',
          "document.querySelector('[data-testid=download-progress]')?.textContent.match(/\\S*\\d\\S*/)?.[0]");
        // The card's percent in the language's own form ("%0" in Turkish).
        assert.match(percent, en ? /^\d+%/ : /^%\d+/);
        // The screen itself, without the tooltip of the focused Cancel button.
        await page(app, 'document.activeElement.blur()');
        await until(app, 'the tooltip to go', "!document.querySelector('[role=tooltip]')");
        await check(app, `${locale} catalogue, download running`);
        await page(app, 'window.__a11y.press(arguments[0])', [cancel]);
        await until(app, 'the download to end', 'window.__a11y.byName(arguments[0])', [add], { timeout: 15000 });
        await page(app, `(() => { const b = [...document.querySelectorAll('main article button[aria-haspopup=dialog]')]
          .find((el) => el.textContent.trim() === 'Crate Escape'); b.focus(); b.click(); return true; })()`);
        await dialogOpen(app);
        await sleep(300);
        await check(app, `${locale} game details`, true);
        await page(app, 'window.__a11y.escape()');
        await dialogGone(app);
      }

      await page(app, 'window.__a11y.press(arguments[0])', [name('Library', 'Kütüphane')]);
      await until(app, 'the library', "window.__a11y.screen() === 'library'");
      await page(app, 'window.__a11y.press(arguments[0])', [name('Play: Meadow Run', 'Oyna: Meadow Run')]);
      await until(app, 'the player', "window.__a11y.screen() === 'player'");
      await until(app, 'the game to load', "!!document.querySelector('[data-slot=engine-frame]') && !document.querySelector('[data-slot=player-area] h2')",
        [], { timeout: 60000 });
      await check(app, `${locale} player`);
      await app.session.pressKeys([KEYS.Shift, KEYS.F10]);
      await menuOpen(app);
      await check(app, `${locale} player, menu open`, true);
      await page(app, 'window.__a11y.escape()');
      await page(app, 'window.__a11y.press(arguments[0])', [name('Back', 'Geri')]);
      await until(app, 'the library', "window.__a11y.screen() === 'library'");
    }
    assert.deepEqual(findings, [], JSON.stringify(findings, null, 1));
  });

test('a game gives the keyboard back: F6 reaches the toolbar and the game again, Shift+F10 its menu, Pause in both',
  { skip: skipReason }, async (t) => {
    const { app } = await libraryApp(t);
    await setLocale(app, 'en');
    await page(app, 'window.__a11y.press("Play: Meadow Run")');
    await until(app, 'the game', "!!document.querySelector('[data-slot=engine-frame]') && !document.querySelector('[data-slot=player-area] h2')",
      [], { timeout: 60000 });
    await until(app, 'the focus in the game', "document.activeElement?.dataset.slot === 'engine-frame'");

    const toolbar = await page(app, `(() => { const bar = document.querySelector('[role=toolbar]');
      return { label: bar.getAttribute('aria-label'), keys: bar.getAttribute('aria-keyshortcuts') }; })()`);
    assert.match(toolbar.label, /F6/);
    assert.match(toolbar.keys, /\bF6\b/);

    // Tab belongs to the game; F6 leaves it for the toolbar, and F6 again goes back.
    await app.session.pressKeys(KEYS.Tab);
    assert.equal(await page(app, 'document.activeElement?.dataset.slot ?? null'), 'engine-frame');
    await app.session.pressKeys(KEYS.F6);
    await until(app, 'the focus on the toolbar', "window.__a11y.active() === 'Back'");
    await app.session.pressKeys(KEYS.F6);
    await until(app, 'the focus in the game again', "document.activeElement?.dataset.slot === 'engine-frame'");

    // The game's menu from inside the game, by Shift+F10; its Pause pauses.
    await app.session.pressKeys([KEYS.Shift, KEYS.F10]);
    await menuOpen(app);
    await app.session.pressKeys(KEYS.ArrowDown, KEYS.Enter);
    await until(app, 'the toolbar to offer Resume', "!!window.__a11y.byName('Resume')");
    // Resume from the toolbar.
    await page(app, 'window.__a11y.press("Resume")');
    await until(app, 'the toolbar to offer Pause', "!!window.__a11y.byName('Pause')");
  });

test('focus goes back to the opener or the next control after dialogs and actions, never to <body>',
  { skip: skipReason }, async (t) => {
    const results = {};
    const { app } = await libraryApp(t);
    await setLocale(app, 'en');
    await until(app, 'the library', "document.querySelectorAll('[data-testid=library-card]').length === 3");

    // About from the Help menu: back to the menu's trigger.
    await page(app, 'window.__a11y.open("Help")');
    await menuOpen(app);
    await page(app, 'window.__a11y.press("About Tevrasol", document.querySelector("[role=menu]"))');
    await dialogOpen(app);
    await page(app, 'window.__a11y.escape()');
    await dialogGone(app);
    await sleep(300);
    results.about = await page(app, 'window.__a11y.active()');

    // Rename saved: back to the card's menu button.
    await page(app, 'window.__a11y.open("More options for Night Drive")');
    await menuOpen(app);
    await page(app, 'window.__a11y.press("Rename", document.querySelector("[role=menu]"))');
    await dialogOpen(app);
    const field = await app.session.findElement('[data-rename-input]');
    await app.session.sendKeys(field, 'Night Drive 2');
    await app.session.pressKeys(KEYS.Enter);
    await until(app, 'the new title', "[...document.querySelectorAll('[data-testid=library-card] h2')].some((h) => h.textContent === 'Night Drive 2')");
    await sleep(300);
    results.rename = await page(app, 'window.__a11y.active()');

    // Removing a game: the next card.
    const order = await page(app, "[...document.querySelectorAll('[data-testid=library-card] h2')].map((h) => h.textContent)");
    const removed = order[0];
    await page(app, 'window.__a11y.open(arguments[0])', [`More options for ${removed}`]);
    await menuOpen(app);
    await page(app, 'window.__a11y.press("Remove", document.querySelector("[role=menu]"))');
    await dialogOpen(app);
    await page(app, 'window.__a11y.press("Remove", document.querySelector("[role=alertdialog]"))');
    await until(app, 'the card to go', "document.querySelectorAll('[data-testid=library-card]').length === 2");
    await sleep(300);
    results.remove = await page(app, 'window.__a11y.active()');

    // Leaving a game: its Play button.
    await page(app, 'window.__a11y.press(arguments[0])', [`Play: ${order[1]}`]);
    await until(app, 'the player', "window.__a11y.screen() === 'player'");
    await sleep(500);
    await page(app, 'window.__a11y.press("Back")');
    await until(app, 'the library', "window.__a11y.screen() === 'library'");
    await sleep(300);
    results.leave = await page(app, 'window.__a11y.active()');

    assert.deepEqual(results, {
      about: 'Help',
      rename: 'More options for Night Drive 2',
      remove: `Play: ${order[1]}`,
      leave: `Play: ${order[1]}`,
    });
  });

test('finishing the wizard leaves the focus in the main content', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  await setLocale(app, 'en');
  await page(app, 'window.__a11y.press("Next")');
  await until(app, 'the folder', "!!document.querySelector('[data-slot=input-group-path]')?.textContent");
  await page(app, 'window.__a11y.press("Next")');
  await until(app, 'the last step', "!!window.__a11y.byName(\"Let's go!\")");
  await page(app, 'window.__a11y.press("Let\'s go!")');
  await until(app, 'the frame', "!!document.querySelector('[role=menubar]')");
  const where = await until(app, 'the focus to land', `(() => {
    const el = document.activeElement;
    return el && el !== document.body ? { inMain: !!el.closest('main'), name: window.__a11y.active() } : null;
  })()`, [], { timeout: 5000 });
  assert.equal(where.inMain, true, JSON.stringify(where));
});

// The contrast of two sRGB colours, as WCAG defines it.
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const c = [r, g, bl].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('every control reached by Tab shows a focus ring of at least 3:1 against what surrounds it',
  { skip: skipReason }, async (t) => {
    const { app } = await libraryApp(t);
    await setLocale(app, 'en');
    await until(app, 'the library', "document.querySelectorAll('[data-testid=library-card]').length === 3");
    await page(app, 'document.activeElement?.blur?.()');
    const weak = [];
    const seen = new Set();
    for (let i = 0; i < 40; i++) {
      await app.session.pressKeys(KEYS.Tab);
      // The indicator is the control's outline (one rule for all, in the style sheet).
      // The ring's colour, and the colour behind the control's edge (the first opaque
      // background among the control's ancestors, or its own when the ring lies inside it).
      const ring = await page(app, `(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        // Any CSS colour (the theme's are oklch) as sRGB bytes and alpha, through a canvas.
        const ctx = (window.__a11yCanvas ??= document.createElement('canvas').getContext('2d', { willReadFrequently: true }));
        const rgb = (c) => {
          ctx.clearRect(0, 0, 1, 1);
          ctx.fillStyle = c;
          ctx.fillRect(0, 0, 1, 1);
          const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
          return [r, g, b, a / 255];
        };
        const style = getComputedStyle(el);
        const inside = parseFloat(style.outlineOffset) < 0;
        let bg = null;
        for (let node = inside ? el : el.parentElement; node; node = node.parentElement) {
          const c = rgb(getComputedStyle(node).backgroundColor);
          if (c[3] > 0.5) { bg = c.slice(0, 3); break; }
        }
        return { name: window.__a11y.active(), style: style.outlineStyle, width: parseFloat(style.outlineWidth),
          color: rgb(style.outlineColor).slice(0, 3), bg: bg ?? [10, 10, 10] };
      })()`);
      if (!ring || seen.has(ring.name)) continue;
      seen.add(ring.name);
      const ratio = ring.style === 'none' || ring.width < 1 ? 0 : contrast(ring.color, ring.bg);
      if (ratio < 3) weak.push({ ...ring, ratio: ratio.toFixed(2) });
    }
    t.diagnostic(`controls checked: ${seen.size}`);
    assert.ok(seen.size >= 10, [...seen].join(', '));
    assert.deepEqual(weak, []);
  });

for (const scale of ['1.25', '1.5']) {
  test(`at GDK_DPI_SCALE=${scale} the wizard's steps start at their top with Next in view, and dialogs fit the window`,
    { skip: skipReason }, async (t) => {
      const env = { GDK_DPI_SCALE: scale };
      const inView = `(() => {
        const r = window.__a11y.byName(arguments[0])?.getBoundingClientRect();
        return r ? r.top >= 0 && r.bottom <= innerHeight : false;
      })()`;
      const wizard = await launch({ env });
      t.after(() => wizard.quit());
      await wizard.session.setWindowRect({ width: 1280, height: 800 });
      await setLocale(wizard, 'en');
      t.diagnostic(`page at ${scale}: ${JSON.stringify(await wizard.session.execute(
        'return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio, font: getComputedStyle(document.documentElement).fontSize, h1: document.querySelector("h1")?.getBoundingClientRect().height };'))}`);
      for (let step = 1; step <= 3; step++) {
        await until(wizard, `step ${step}`, "document.querySelector('[data-testid=step-counter]')?.textContent === arguments[0]", [`${step}/3`]);
        await sleep(500);
        const state = await page(wizard, `(() => {
          const h = document.querySelector('main h1').getBoundingClientRect();
          return { headingTop: h.top, scrollTop: document.querySelector('main h1').closest('.overflow-y-auto')?.scrollTop ?? 0 };
        })()`);
        const action = step < 3 ? 'Next' : "Let's go!";
        assert.equal(await page(wizard, inView, [action]), true, `step ${step}: "${action}" is out of view`);
        assert.equal(state.scrollTop, 0, `step ${step} starts scrolled: ${JSON.stringify(state)}`);
        assert.ok(state.headingTop >= 0, `step ${step}: the heading is cut: ${JSON.stringify(state)}`);
        // Scrolled to the bottom, as a user reading the step would leave it.
        await page(wizard, "document.querySelector('main h1').closest('.overflow-y-auto').scrollTop = 1e6");
        if (step < 3) await page(wizard, 'window.__a11y.press("Next")');
      }
      await wizard.quit();

      const { app, catalog } = await libraryApp(t, { env });
      await app.session.setWindowRect({ width: 1280, height: 800 });
      await setLocale(app, 'en');
      const fits = async (label) => {
        const box = await page(app, `(() => {
          const d = document.querySelector('[role=dialog], [role=alertdialog]');
          const r = d.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, height: innerHeight, scrolls: d.scrollHeight > d.clientHeight,
            overflow: getComputedStyle(d).overflowY };
        })()`);
        assert.ok(box.top >= 0 && box.bottom <= box.height, `${label} runs out of the window: ${JSON.stringify(box)}`);
        assert.ok(!box.scrolls || box.overflow === 'auto', `${label} cuts its content: ${JSON.stringify(box)}`);
      };
      await page(app, 'window.__a11y.open("Help")');
      await menuOpen(app);
      await page(app, 'window.__a11y.press("About Tevrasol", document.querySelector("[role=menu]"))');
      await dialogOpen(app);
      await sleep(300);
      await fits('About');
      await page(app, 'window.__a11y.escape()');
      await dialogGone(app);
      if (!catalog) return t.diagnostic(`port ${CATALOG_PORT} is taken: the game details are not checked`);
      await page(app, 'window.__a11y.press("Catalog")');
      await until(app, 'the catalogue cards', "document.querySelectorAll('main article').length > 3");
      await page(app, `(() => { const b = document.querySelector('main article button[aria-haspopup=dialog]'); b.focus(); b.click(); return true; })()`);
      await dialogOpen(app);
      await sleep(300);
      await fits('The game details');
      await page(app, "document.querySelector('[role=dialog]').scrollTop = 1e6");
      assert.equal(await page(app, inView, ['Open on website']), true, '"Open on website" cannot be reached');
    });
}
