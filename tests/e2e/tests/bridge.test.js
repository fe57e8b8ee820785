// The page bridge: commands, events, raw bytes and the access checks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { executable, identifier, launch, skipReason, waitFor } from '../lib/app.js';

test('commands answer values and unwrapped error values', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  assert.deepEqual(await app.invoke('set_close_to_tray', { enabled: false }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('no_such_command', {}), { ok: false, error: 'Command no_such_command not found' });
  assert.deepEqual(await app.invoke('set_close_to_tray', {}), {
    ok: false,
    error: 'invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled',
  });
});

test('a command and an event round trip: close-to-tray hides the window and tells the page', { skip: skipReason }, async (t) => {
  const app = await launch({ settings: { closeToTray: true } });
  t.after(() => app.quit());

  assert.equal(await app.listen('window-hidden'), true);
  assert.deepEqual(await app.invoke('set_close_to_tray', { enabled: true }), { ok: true, value: null });
  await app.serviceLater('window.close');
  assert.equal((await app.settled('window.close')).ok, true);
  assert.deepEqual(await waitFor('window-hidden', async () => {
    const events = await app.events('window-hidden');
    return events.length ? events : null;
  }, { timeout: 5000 }), [null]);
  assert.deepEqual(await app.service('window.isVisible'), { ok: true, value: false });
  assert.equal(app.exitCode(), undefined, 'the program must keep running');
});

// The program as built carries large replies through its web-process extension; a copy of the
// executable in a folder of its own has no extension beside it and carries them over the ipc
// scheme. Both must hand the page the same bytes and the same errors.
async function libraryReadAnswers(t, app, { native }) {
  assert.equal(await app.session.execute("return typeof window.__tevrasolCall === 'function';"), native);
  const lib = path.join(app.home.root, 'library');
  const bytes = Buffer.alloc(300000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
  bytes.write('FWS', 0, 'latin1');
  fs.mkdirSync(path.join(lib, 'some-game'), { recursive: true });
  fs.writeFileSync(path.join(lib, 'some-game', 'game.swf'), bytes);
  fs.writeFileSync(path.join(lib, 'some-game', 'game.json'), JSON.stringify({ id: 'some-game', source: 'local', title: 'Some game' }));

  const { createHash } = await import('node:crypto');
  assert.deepEqual(await app.invoke('library_read', { dir: lib, id: 'some-game' }), {
    ok: true,
    value: { bytes: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex'), head: [...bytes.subarray(0, 16)] },
  });
  assert.deepEqual(await app.invoke('library_read', { dir: lib, id: 'Bad Id' }), { ok: false, error: 'invalid-id' });
  assert.deepEqual(await app.invoke('library_read', { dir: lib, id: 'no-such-game' }), { ok: false, error: 'not-found' });
  // An empty body still arrives as an (empty) ArrayBuffer.
  fs.mkdirSync(path.join(lib, 'empty-game'), { recursive: true });
  fs.writeFileSync(path.join(lib, 'empty-game', 'game.swf'), '');
  assert.deepEqual(await app.invoke('library_read', { dir: lib, id: 'empty-game' }), {
    ok: true,
    value: { bytes: 0, sha256: createHash('sha256').digest('hex'), head: [] },
  });
  // The listing (JSON, the other call the extension carries) answers the same games.
  const listed = await app.invoke('library_list', { dir: lib });
  assert.equal(listed.ok, true);
  assert.deepEqual(listed.value.map((g) => g.id).sort(), ['some-game']);
}

test('library_read answers raw bytes as an ArrayBuffer, through the web-process extension', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  await libraryReadAnswers(t, app, { native: true });

  // The extension's function answers only with the run's token: the check is the UI
  // process's, so a wrong or missing token gets the scheme's refusal.
  const refused = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const out = [];
    const next = (token) => new Promise((resolve) =>
      window.__tevrasolCall(token, 'library_read', '{}', (status, type, body) => resolve({ status, type, body })));
    (async () => {
      for (const token of ['wrong', '', undefined]) out.push(await next(token));
      // Nothing replaces or removes the function.
      const original = window.__tevrasolCall;
      try { window.__tevrasolCall = () => 1; } catch {}
      try { delete window.__tevrasolCall; } catch {}
      out.push(window.__tevrasolCall === original, Object.keys(window).includes('__tevrasolCall'));
      return out;
    })().then(done, (e) => done(String(e)));
  `, []);
  const no = { status: 403, type: 'application/json', body: '"bridge calls are accepted only from the app page"' };
  assert.deepEqual(refused, [no, no, no, true, false]);

  // Replies still on their way when the page goes away land in a document that is gone: the
  // web process stays, and the new page reads as before.
  const lib = path.join(app.home.root, 'library');
  fs.mkdirSync(path.join(lib, 'big-game'), { recursive: true });
  fs.writeFileSync(path.join(lib, 'big-game', 'game.swf'), Buffer.alloc(48 << 20, 7));
  const before = await app.session.execute('return performance.timeOrigin;');
  await app.session.execute(`
    const [dir] = arguments;
    for (let i = 0; i < 4; i++) window.__TEVRASOL__.invoke('library_read', { dir, id: 'big-game' });
    window.__TEVRASOL__.invoke('library_list', { dir });
    setTimeout(() => location.reload(), 0);
  `, [lib]);
  await waitFor('the page to come back', () =>
    app.session.execute('return !!window.__TEVRASOL__ && performance.timeOrigin !== arguments[0];', [before]));
  const again = await app.invoke('library_read', { dir: lib, id: 'big-game' });
  assert.equal(again.ok && again.value.bytes, 48 << 20);
  const logs = path.join(app.home.env.XDG_DATA_HOME, identifier, 'logs');
  for (const name of fs.readdirSync(logs)) {
    assert.doesNotMatch(fs.readFileSync(path.join(logs, name), 'utf8'), /web process ended/);
  }
});

// The extension's second function asks for a full collection once the caller's script has
// returned: an object the page let go is gone after it, without waiting for the engine's own
// schedule; calls close together share one collection. No script can replace it.
test('the web-process extension collects the page\'s garbage when asked', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());
  const state = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const original = window.__tevrasolCollect;
    try { window.__tevrasolCollect = () => 1; } catch {}
    try { delete window.__tevrasolCollect; } catch {}
    const fixed = window.__tevrasolCollect === original && !Object.keys(window).includes('__tevrasolCollect');
    window.__dropped = new WeakRef({ payload: new Array(1000).fill('x') });
    setTimeout(() => {
      window.__tevrasolCollect();
      window.__tevrasolCollect();
      done({ type: typeof original, fixed });
    }, 0);
  `, []);
  assert.deepEqual(state, { type: 'function', fixed: true });
  await waitFor('the dropped object collected', () =>
    app.session.execute('return window.__dropped.deref() === undefined;'), { timeout: 10000, interval: 200 });
});

test('without the web-process extension library_read still answers over the ipc scheme', { skip: skipReason }, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevrasol-no-extension-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const copy = path.join(folder, 'tevrasol');
  fs.copyFileSync(executable, copy);
  fs.chmodSync(copy, 0o755);
  const app = await launch({ env: { TEVRASOL_E2E_BIN: copy } });
  t.after(() => app.quit());
  await libraryReadAnswers(t, app, { native: false });
});

test('service operations outside the access table are refused', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  for (const op of ['window.hide', 'window.show', 'window.setSize', 'process.exit', 'dialog.message', 'opener.openPath']) {
    const r = await app.service(op, {});
    assert.equal(r.ok, false, `${op} must be refused`);
    assert.match(String(r.error), /not allowed/, op);
  }
  const r = await app.service('opener.openUrl', { url: 'http://example.org/' });
  assert.equal(r.ok, false);
  assert.match(String(r.error), /not allowed by the scope/);
  assert.deepEqual(await app.service('window.isVisible'), { ok: true, value: true });
  assert.equal(app.exitCode(), undefined);
});

test('pages outside the app protocol cannot reach the bridge', { skip: skipReason }, async (t) => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>outside</title><script>
      parent.postMessage('loaded ' + typeof window.__TEVRASOL__, '*');
      fetch('ipc://localhost/window.minimize', { method: 'POST', headers: { 'X-Tevrasol-Kind': 'service' }, body: '{}' })
        .then((r) => parent.postMessage('status ' + r.status, '*'), (e) => parent.postMessage('failed ' + e, '*'));
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const outside = `http://127.0.0.1:${server.address().port}/`;

  const app = await launch();
  t.after(() => app.quit());

  // A call on the wire that does not come through the app page's bridge is refused.
  const raw = await app.session.executeAsync(`
    const done = arguments[0];
    fetch('ipc://localhost/window.minimize', { method: 'POST', headers: { 'X-Tevrasol-Kind': 'service' }, body: '{}' })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ failed: String(e) }));
  `);
  assert.equal(raw.status, 403, JSON.stringify(raw));

  // A page of another origin in a frame: it never gets to call (the frame is refused, or
  // its calls are).
  const framed = await app.session.executeAsync(`
    const [outside, done] = arguments;
    const got = [];
    window.addEventListener('message', (e) => got.push(String(e.data)));
    const frame = document.createElement('iframe');
    frame.src = outside;
    document.body.appendChild(frame);
    setTimeout(() => done(got), 3000);
  `, [outside]);
  assert.ok(!framed.includes('loaded object'), `framed page: ${framed}`);
  assert.ok(!framed.includes('status 200'), `framed page: ${framed}`);

  // Navigating the window away from the app protocol is refused.
  await app.session.setTimeouts({ pageLoad: 3000 });
  await app.session.navigate(outside).catch(() => {});
  assert.match(await app.session.url(), /^app:\/\/localhost\//);
  assert.deepEqual(await app.service('window.isMinimized'), { ok: true, value: false });
});
