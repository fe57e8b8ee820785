// The platform services in the real program: the tray menu over D-Bus, close to tray, the
// single-instance hand-over with deep links, the file chooser, the settings store, autostart
// and the deep-link registration.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { freshHome, identifier, launch, programEnv, runDirect, skipReason, waitFor } from '../lib/app.js';
import { busName, click, trayMenu } from '../lib/dbus.js';

const run = promisify(execFile);

const shape = (items) => items.map((i) => (i.separator ? '-' : `${i.label}${i.enabled ? '' : ' (disabled)'}`));

test('the tray menu follows the commands, and its items act on the window and the page', { skip: skipReason },
  async (t) => {
    const app = await launch({ settings: { closeToTray: true } });
    t.after(() => app.quit());
    await app.listen('tray-play');
    await app.listen('window-shown');
    await app.listen('window-hidden');

    const name = await waitFor('the program on the session bus', () => busName(app.pid()));
    assert.deepEqual(shape(await waitFor('the tray menu', () => trayMenu(name))), ['Show Tevrasol', 'Quit']);

    const games = Array.from({ length: 7 }, (_, i) => (i % 2 ? [`g${i + 1}`, `Game ${i + 1}`]
      : { id: `g${i + 1}`, title: `Game ${i + 1}` }));
    assert.deepEqual(await app.invoke('set_tray_recent', { games }), { ok: true, value: null });
    assert.deepEqual(shape(await trayMenu(name)), ['Recently played (disabled)', 'Game 1', 'Game 2', 'Game 3',
      'Game 4', 'Game 5', '-', 'Show Tevrasol', 'Quit']);

    assert.deepEqual(await app.invoke('set_tray_labels',
      { show: "Tevrasol'u göster", quit: 'Çık', recent: 'Son_oynananlar' }), { ok: true, value: null });
    const refused = await app.invoke('set_tray_recent', { games: [['a', 'A', 'extra']] });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^invalid args `games` for command `set_tray_recent`: invalid length 3/);
    const menu = await trayMenu(name);
    assert.deepEqual(shape(menu), ['Son_oynananlar (disabled)', 'Game 1', 'Game 2', 'Game 3', 'Game 4', 'Game 5',
      '-', "Tevrasol'u göster", 'Çık']);

    // A recent game: the window is shown, then the page hears the bare id.
    await click(name, menu[2]);
    assert.deepEqual(await waitFor('tray-play', async () => {
      const e = await app.events('tray-play');
      return e.length ? e : null;
    }), ['g2']);
    assert.ok((await app.events('window-shown')).length >= 1);

    // Close to tray: the close hides the window and the program stays; "show" brings it back.
    assert.deepEqual(await app.invoke('set_close_to_tray', { enabled: true }), { ok: true, value: null });
    await app.serviceLater('window.close');
    await waitFor('the window to hide', async () => (await app.service('window.isVisible')).value === false);
    assert.deepEqual(await app.events('window-hidden'), [null]);
    assert.equal(app.exitCode(), undefined);
    await click(name, menu[7]);
    await waitFor('the window to show', async () => (await app.service('window.isVisible')).value === true);
    t.diagnostic(`screenshot: ${await app.freshShot('tray-show.png')}`);

    // "quit" ends the program at once with 0.
    await click(name, menu[8]).catch(() => {});
    assert.equal(await app.waitExit(), 0);
  });

test('a second start hands its link over once, shows the window and ends with 0', { skip: skipReason },
  async (t) => {
    const app = await launch();
    t.after(() => app.quit());
    await app.listen('deep-link-new-url');
    await app.listen('window-shown');
    const env = programEnv(app.home);
    const link = 'tevrasol://play/some-game';

    const second = await runDirect([link], env, { timeout: 20000 });
    assert.equal(second.code, 0, second.output);
    assert.deepEqual(await waitFor('the link', async () => {
      const e = await app.events('deep-link-new-url');
      return e.length ? e : null;
    }), [[link]]);
    await waitFor('window-shown', async () => (await app.events('window-shown')).length === 1);
    assert.deepEqual((await app.service('deepLink.getCurrent')).value, [link]);

    // Three arguments, or none: no link, but the window is shown each time.
    for (const args of [['--minimized', link], []]) {
      const r = await runDirect(args, env, { timeout: 20000 });
      assert.equal(r.code, 0, r.output);
    }
    await waitFor('two more window-shown', async () => (await app.events('window-shown')).length === 3);
    await sleep(300);
    assert.equal((await app.events('deep-link-new-url')).length, 1);
    assert.equal(app.exitCode(), undefined, 'the first instance keeps running');
  });

test('the file chooser answers the path typed into it', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  const dir = fs.mkdtempSync(path.join(app.home.root, 'games-'));
  const file = path.join(dir, 'My Game.swf');
  fs.writeFileSync(file, 'FWS');

  const title = 'Choose the SWF files to add';
  await app.session.execute(`
    window.__dialog = undefined;
    window.__TEVRASOL__.service('dialog.open', arguments[0])
      .then((v) => { window.__dialog = { ok: true, value: v }; }, (e) => { window.__dialog = { ok: false, error: String(e) }; });
  `, [{ title, multiple: true, filters: [{ name: 'Flash (SWF)', extensions: ['swf'] }] }]);
  const found = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', title], { timeout: 15000 });
  const win = found.stdout.trim().split('\n')[0];
  await run('xdotool', ['windowfocus', '--sync', win]);
  await run('xdotool', ['key', '--window', win, 'ctrl+l']);
  await sleep(300);
  await run('xdotool', ['type', '--delay', '15', file]);
  await sleep(300);
  await run('xdotool', ['key', 'Return']);
  const answer = await waitFor('the dialog answer', () => app.session.execute('return window.__dialog;'));
  assert.deepEqual(answer, { ok: true, value: [file] });
});

test('stores, autostart and the scheme registration land in the user folders', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  const data = path.join(app.home.env.XDG_DATA_HOME, identifier);
  const config = app.home.env.XDG_CONFIG_HOME;

  // Setup registered the scheme handler.
  const handler = path.join(app.home.env.XDG_DATA_HOME, 'applications', `${identifier}-handler.desktop`);
  await waitFor('the scheme handler', () => fs.existsSync(handler));
  assert.match(fs.readFileSync(handler, 'utf8'), /\nMimeType=x-scheme-handler\/tevrasol;\n/);
  assert.match(fs.readFileSync(handler, 'utf8'), /\nExec=\S.* %u\n/);
  assert.match(fs.readFileSync(path.join(config, 'mimeapps.list'), 'utf8'),
    new RegExp(`\\[Default Applications\\]\\nx-scheme-handler/tevrasol=${identifier}-handler.desktop\\n`));

  // A store file: defaults, a change, an explicit save; two-space JSON. A store of its own,
  // since the page writes into settings.json by itself while it starts.
  const store = (op, args) => app.service(`store.${op}`, { path: 'e2e-probe.json', ...args });
  assert.deepEqual(await store('load', { defaults: { setupComplete: false, libraryDir: null }, autoSaveMs: 100 }),
    { ok: true, value: null });
  await store('set', { key: 'libraryDir', value: '/home/u/Games' });
  await store('save');
  assert.equal(fs.readFileSync(path.join(data, 'e2e-probe.json'), 'utf8'),
    '{\n  "libraryDir": "/home/u/Games",\n  "setupComplete": false\n}');
  assert.equal((await app.service('store.load', { path: '../outside.json' })).ok, false);

  // Autostart: the entry passes exactly --minimized.
  const entry = path.join(config, 'autostart', `${identifier}.desktop`);
  assert.deepEqual(await app.service('autostart.isEnabled'), { ok: true, value: false });
  assert.deepEqual(await app.service('autostart.enable'), { ok: true, value: null });
  assert.deepEqual(await app.service('autostart.isEnabled'), { ok: true, value: true });
  assert.match(fs.readFileSync(entry, 'utf8'), /\nExec=\S.* --minimized\n/);
  assert.deepEqual(await app.service('autostart.disable'), { ok: true, value: null });
  assert.equal(fs.existsSync(entry), false);
});

test('the window comes back with its size; visibility is never restored', { skip: skipReason }, async (t) => {
  const first = await launch({ settings: { closeToTray: true } });
  t.after(() => first.quit());
  const home = first.home;
  await first.session.setWindowRect({ width: 1100, height: 720 });
  await waitFor('the resize', async () =>
    (await first.session.execute('return window.innerWidth;')) === 1100, { timeout: 5000 });
  // Hidden in the tray when the program quits: the next start shows it all the same.
  await first.invoke('set_close_to_tray', { enabled: true });
  await first.serviceLater('window.close');
  await waitFor('the window to hide', async () => (await first.service('window.isVisible')).value === false);
  const name = await waitFor('the program on the session bus', () => busName(first.pid()));
  const menu = await trayMenu(name);
  await click(name, menu[menu.length - 1]).catch(() => {});
  assert.equal(await first.waitExit(), 0);
  await first.quit();
  const saved = JSON.parse(fs.readFileSync(path.join(home.env.XDG_DATA_HOME, identifier, '.window-state.json'), 'utf8'));
  assert.equal(saved.main.width, 1100);
  assert.equal('visible' in saved.main, false);

  const second = await launch({ home });
  t.after(() => second.quit());
  assert.deepEqual(await second.session.execute('return [window.innerWidth, window.innerHeight];'), [1100, 720]);
  assert.deepEqual(await second.service('window.isVisible'), { ok: true, value: true });
});

test('a corrupt window-state file gives the configured size', { skip: skipReason }, async (t) => {
  const home = freshHome();
  const dir = path.join(home.env.XDG_DATA_HOME, identifier);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '.window-state.json'), '{"main": {"width": 5, "height": ');
  const app = await launch({ home });
  t.after(() => app.quit());
  assert.deepEqual(await app.session.execute('return [window.innerWidth, window.innerHeight];'), [1280, 800]);
});

test('without a session bus the tray cannot be created and the start fails with 101', { skip: skipReason },
  async () => {
    const home = freshHome();
    const env = programEnv(home, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.root, 'no-bus')}` });
    const r = await runDirect([], env, { timeout: 30000 });
    assert.equal(r.code, 101, r.output);
    assert.match(r.output, /D-Bus/);
  });
