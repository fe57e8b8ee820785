// The self-update end to end: a local HTTPS update host with a certificate authority of its
// own, the update dialog with its release notes and progress, a tampered package refused
// with the old executable kept, then the verified install and the restart into the new
// version.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { buildDir, executable, freshHome, identifier, launch, skipReason, waitFor } from '../lib/app.js';
import { KEYS } from '../lib/webdriver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const updates = path.join(repo, 'tools/dev-updates');
const nextExecutable = path.join(buildDir, 'tests/tevrasol-next');
const signer = path.join(buildDir, 'tools/dev_update_sign');
// The build's manifest URL (CMakeLists.txt) is https://127.0.0.1:47802/desktop/latest.json.
const UPDATE_PORT = 47802;
const CURRENT = '0.2.0';
const NEXT = '0.2.1';
const NOTES = 'Faster game loading.\nA fix for the tray menu.';

function portFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

// Trusting the test's authority needs a mount namespace of the program's own (root).
function canTrustOwnAuthority() {
  return spawnSync('unshare', ['-m', 'true']).status === 0 && spawnSync('openssl', ['version']).status === 0;
}

const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

const skip = skipReason
  || (!fs.existsSync(nextExecutable) && `no update package build at ${nextExecutable}`)
  || (!canTrustOwnAuthority() && 'a mount namespace (root) and openssl are needed to trust the test update host')
  || (!(await portFree(UPDATE_PORT)) && `port ${UPDATE_PORT} (the build's update host) is taken by another program`);

const helpers = `
  window.__upd ??= {
    byName(name, roles = 'button') {
      return [...document.querySelectorAll(roles)].find(
        (el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === name);
    },
    click(name, roles) {
      const el = this.byName(name, roles);
      if (!el || el.disabled) return false;
      el.click();
      return true;
    },
    dialog() {
      const d = document.querySelector('[role=dialog]');
      return d ? d.textContent : null;
    },
  };
`;
const page = (app, expr, args = []) => app.session.execute(`${helpers}; return ${expr};`, args);

test('update: a tampered package is refused, the verified one installs and restarts as the new version', { skip, timeout: 180000 }, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tevrasol-update-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

  // The host's certificate authority, added to a copy of the system's bundle.
  const tls = path.join(tmp, 'tls');
  execFileSync(path.join(updates, 'make-tls.sh'), [tls]);
  const bundle = path.join(tmp, 'bundle.pem');
  fs.writeFileSync(bundle, Buffer.concat([fs.readFileSync('/etc/ssl/certs/ca-certificates.crt'), fs.readFileSync(path.join(tls, 'ca.pem'))]));

  // The program runs from a folder of its own: the update replaces that copy.
  const appDir = path.join(tmp, 'app');
  fs.mkdirSync(appDir);
  const installed = path.join(appDir, 'tevrasol');
  fs.copyFileSync(executable, installed);
  fs.chmodSync(installed, 0o755);
  const before = sha256(installed);

  // The signed release, then a package whose bytes no longer match its signature.
  const www = path.join(tmp, 'www');
  execFileSync(path.join(updates, 'make-manifest.sh'), [nextExecutable, NEXT, `https://127.0.0.1:${UPDATE_PORT}/desktop`, www, NOTES],
    { env: { ...process.env, DEV_UPDATE_SIGN: signer } });
  const packageFile = path.join(www, `tevrasol-${NEXT}`);
  const good = fs.readFileSync(packageFile);
  const tampered = Buffer.from(good);
  tampered[Math.floor(tampered.length / 2)] ^= 0x01;
  fs.writeFileSync(packageFile, tampered);

  // Paced so the dialog's progress can be seen: about three seconds for the package.
  const delay = Math.max(1, Math.round(3000 / Math.ceil(good.length / 65536)));
  const host = spawn(process.execPath, [path.join(updates, 'serve.mjs'), '--dir', www, '--cert', path.join(tls, 'server.pem'),
    '--key', path.join(tls, 'server.key'), '--port', String(UPDATE_PORT), '--chunk-delay-ms', String(delay)], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => host.kill());
  await new Promise((resolve) => host.stdout.once('data', resolve));

  const home = freshHome();
  const libraryDir = path.join(home.root, 'games');
  fs.mkdirSync(libraryDir);
  const app = await launch({
    home,
    env: { TEVRASOL_E2E_BIN: installed, TEVRASOL_E2E_CA_BUNDLE: bundle },
    settings: { setupComplete: true, libraryDir, autoUpdate: true, discordEnabled: false, lastSeenVersion: CURRENT },
  });
  t.after(() => app.quit());
  const pid = app.pid();
  if ((await app.session.execute('return document.documentElement.lang;')) !== 'en') {
    await app.session.execute("localStorage.setItem('tevrasol:locale', 'en'); location.reload();");
    await waitFor('the English UI', () => app.session.execute("return !!window.__TEVRASOL__ && document.documentElement.lang === 'en';"));
  }

  // The start-up check finds the release over HTTPS; its announcement opens the dialog.
  // A keyboard user comes to the toast from a control behind it; the dialog then takes the
  // focus and keeps it.
  await waitFor('the update announcement', () => page(app, `(() => {
    const view = window.__upd.byName("View", "[data-sonner-toast] button");
    if (!view) return false;
    document.querySelector('[data-slot=sidebar-menu-button]')?.focus();
    view.focus();
    view.click();
    return true;
  })()`), { timeout: 30000 });
  const dialog = await waitFor('the update dialog', () => page(app, 'window.__upd.dialog()'));
  const inDialog = "!!document.activeElement?.closest('[role=dialog]')";
  await waitFor('the focus in the dialog', () => page(app, inDialog), { timeout: 3000 });
  for (let i = 1; i <= 4; i++) {
    await app.session.pressKeys(KEYS.Tab);
    assert.equal(await page(app, inDialog), true, `Tab ${i} leaves the dialog`);
  }
  assert.match(dialog, new RegExp(`Tevrasol ${NEXT.replaceAll('.', '\\.')} is ready`));
  assert.match(dialog, new RegExp(`Current version: ${CURRENT.replaceAll('.', '\\.')}`));
  assert.match(dialog, /Faster game loading\.\s*A fix for the tray menu\./);

  // Tampered: refused after its download, the dialog says so and the old program stays.
  assert.equal(await page(app, 'window.__upd.click("Update and restart")'), true);
  await waitFor('the install failure', async () => (await page(app, 'window.__upd.dialog()'))?.includes("The update couldn't be installed. Try again in a bit."),
    { timeout: 60000 });
  assert.equal(sha256(installed), before);
  assert.deepEqual(fs.readdirSync(appDir), ['tevrasol']);
  assert.equal(app.exitCode(), undefined);

  // The host now serves the real package: progress, verified install, restart.
  fs.writeFileSync(packageFile, good);
  assert.equal(await page(app, 'window.__upd.click("Update and restart")'), true);
  const seen = new Set();
  const log = path.join(home.env.XDG_DATA_HOME, identifier, 'logs', 'tevrasol.log');
  const restarted = () => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes(`Tevrasol ${NEXT} starting`);
  await waitFor('the restart into the new version', async () => {
    try {
      const text = await Promise.race([page(app, 'window.__upd.dialog()'), sleep(2000).then(() => null)]);
      const m = text?.match(/Downloading\.\.\. (\d+)%/);
      if (m) seen.add(Number(m[1]));
    } catch {
      // the page is gone once the program restarts
    }
    return restarted();
  }, { timeout: 90000, interval: 100 });
  assert.ok([...seen].some((p) => p > 0 && p < 100), `download progress shown between 0 and 100 %: ${[...seen].join(', ')}`);

  // The same process, now the verified new executable; nothing left beside it.
  assert.equal(sha256(installed), createHash('sha256').update(good).digest('hex'));
  assert.deepEqual(fs.readdirSync(appDir), ['tevrasol']);
  assert.equal(app.pid(), pid);
  assert.equal(app.exitCode(), undefined);
  const text = fs.readFileSync(log, 'utf8');
  assert.match(text, new RegExp(`installed version ${NEXT.replaceAll('.', '\\.')}`));
  assert.ok(text.indexOf(`Tevrasol ${CURRENT} starting`) < text.indexOf(`Tevrasol ${NEXT} starting`));
});
