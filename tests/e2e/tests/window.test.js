// The main window: size, minimum size, hidden start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  freshHome, identifier, launch, skipReason, startTrayHost, startXvfb, stopTrayHost, waitFor,
} from '../lib/app.js';

const innerSize = (app) => app.session.execute('return [window.innerWidth, window.innerHeight];');

test('the main window opens at 1280 x 800 and cannot shrink below 960 x 640', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  assert.deepEqual(await innerSize(app), [1280, 800]);
  assert.equal((await app.service('window.isVisible')).value, true);
  assert.equal((await app.session.url()).startsWith('app://localhost/'), true);
  t.diagnostic(`screenshot: ${await app.freshShot('main-window.png')}`);

  await app.session.setWindowRect({ width: 400, height: 300 });
  const [w, h] = await waitFor('the resize', async () => {
    const size = await innerSize(app);
    return size[0] !== 1280 || size[1] !== 800 ? size : null;
  }, { timeout: 3000 }).catch(() => innerSize(app));
  assert.ok(w >= 960 && h >= 640, `shrunk to ${w} x ${h}`);

  await app.session.setWindowRect({ width: 1000, height: 700 });
  assert.deepEqual(await waitFor('the resize', async () => {
    const size = await innerSize(app);
    return size[0] === 1000 ? size : null;
  }, { timeout: 3000 }), [1000, 700]);
});

test('started with --minimized, the main window stays hidden', { skip: skipReason }, async (t) => {
  const app = await launch({ args: ['--minimized'] });
  t.after(() => app.quit());

  assert.deepEqual(await app.service('window.isVisible'), { ok: true, value: false });
  // The page is loaded all the same, behind the hidden window.
  assert.equal(await app.session.execute('return document.readyState;'), 'complete');
});

test('on a 960 x 640 screen the window opens within the screen, and a larger saved state is fitted to it',
  { skip: skipReason }, async (t) => {
    const screen = await startXvfb('960x640');
    const apps = [];
    // The programs end before their display does.
    t.after(async () => {
      for (const app of apps) await app.quit();
      await screen.stop();
    });
    const env = { DISPLAY: screen.display };

    const first = await launch({ env });
    apps.push(first);
    assert.deepEqual(await innerSize(first), [960, 640]);
    const rect = await first.session.windowRect();
    assert.deepEqual([rect.x, rect.y], [0, 0]);
    await first.quit();

    // Saved on a larger monitor, partly beyond this screen's edge.
    const home = freshHome();
    const dir = path.join(home.env.XDG_DATA_HOME, identifier);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, '.window-state.json'), JSON.stringify({
      main: { width: 1280, height: 800, x: 600, y: 300, maximized: false, decorated: false, fullscreen: false },
    }));
    const second = await launch({ home, env });
    apps.push(second);
    assert.deepEqual(await waitFor('the fitted size', async () => {
      const size = await innerSize(second);
      return size[0] === 960 ? size : null;
    }, { timeout: 5000 }).catch(() => innerSize(second)), [960, 640]);
    const again = await second.session.windowRect();
    assert.deepEqual([again.x, again.y], [0, 0]);
  });

test('without a tray host, closing to the tray keeps the window on screen; a host that comes later takes it',
  { skip: skipReason }, async (t) => {
    const app = await launch({ settings: { closeToTray: true } });
    t.after(() => app.quit());
    await app.listen('window-hidden');
    assert.deepEqual(await app.invoke('set_close_to_tray', { enabled: true }), { ok: true, value: null });
    const close = async () => {
      await app.serviceLater('window.close');
      assert.equal((await app.settled('window.close')).ok, true);
    };

    // The tray goes away: a close minimizes (which needs a window manager to show under Xvfb),
    // so the window is not hidden and the page is not told.
    await stopTrayHost();
    await new Promise((resolve) => { setTimeout(resolve, 1000); });
    await close();
    assert.deepEqual(await app.service('window.isVisible'), { ok: true, value: true });
    assert.deepEqual(await app.events('window-hidden'), []);
    assert.equal(app.exitCode(), undefined, 'the program must keep running');

    // A tray comes back: the next close hides the window in it.
    await startTrayHost();
    await waitFor('the window to hide in the tray', async () => {
      await close();
      return (await app.service('window.isVisible')).value === false;
    }, { timeout: 10000, interval: 500 });
    assert.deepEqual(await app.events('window-hidden'), [null]);
  });
