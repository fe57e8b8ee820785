// The main window: size, minimum size, hidden start.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launch, skipReason, waitFor } from '../lib/app.js';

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
