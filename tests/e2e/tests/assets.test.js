// The app protocol as the page sees it: fallbacks to the page, content types, no
// content-security header.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launch, skipReason } from '../lib/app.js';

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui/dist');

function engineModule() {
  if (!fs.existsSync(dist)) return null;
  for (const dir of fs.readdirSync(dist, { withFileTypes: true })) {
    if (!dir.isDirectory()) continue;
    const wasm = fs.readdirSync(path.join(dist, dir.name)).find((f) => f.endsWith('.wasm'));
    if (wasm) return { path: `/${dir.name}/${wasm}`, size: fs.statSync(path.join(dist, dir.name, wasm)).size };
  }
  return null;
}

test('the app protocol answers the page for unknown paths and the engine as application/wasm', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  const head = (url) => app.session.executeAsync(`
    const [url, done] = arguments;
    fetch(url).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'),
      csp: r.headers.get('content-security-policy'), cache: r.headers.get('cache-control'),
      size: (await r.arrayBuffer()).byteLength }), (e) => done(String(e)));
  `, [url]);

  const page = await head('/index.html');
  assert.equal(page.status, 200);
  assert.match(page.type, /^text\/html/);
  assert.equal(page.csp, null);
  // The page may change with an update; files named by their content hash never do.
  assert.equal(page.cache, 'no-store');
  for (const url of ['/', '/library', '/library/', '/no/such/file.js?x=1']) {
    assert.deepEqual(await head(url), page, url);
  }
  const logo = await head('/tevrasol.svg');
  assert.match(logo.type, /^image\/svg\+xml/);

  const engine = engineModule();
  if (!engine) {
    t.diagnostic('no web UI build: the engine module is not checked');
    return;
  }
  const wasm = await head(engine.path);
  assert.equal(wasm.status, 200);
  assert.equal(wasm.type, 'application/wasm');
  assert.equal(wasm.size, engine.size);
  assert.equal(wasm.cache, 'max-age=31536000, immutable');
});
