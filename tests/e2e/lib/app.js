// Starting the real program for a test: a fresh HOME and XDG folders, a WebKitWebDriver of
// its own, and helpers that call the page bridge.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { Session } from './webdriver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.TEVRASOL_BUILD_DIR ?? path.join(here, '../../../build'));
export const executable = path.join(buildDir, 'tevrasol');
export const available = fs.existsSync(executable);
// Every test run without the executable (a C++-only checkout, or before the shell exists)
// skips with this reason.
export const skipReason = available ? false : `no executable at ${executable}`;

const tempRoot = process.env.TEVRASOL_E2E_TMP ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tevrasol-e2e-'));
export const screenshotDir = process.env.TEVRASOL_E2E_SHOTS ?? path.join(tempRoot, 'screenshots');

// A fresh user: HOME and the XDG folders in a temporary folder.
export function freshHome() {
  const root = fs.mkdtempSync(path.join(tempRoot, 'user-'));
  const dirs = { HOME: 'home', XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache',
    XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  const env = {};
  for (const [key, name] of Object.entries(dirs)) {
    env[key] = path.join(root, name);
    fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return { root, env };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, check, { timeout = 20000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

export const identifier = 'com.pandrelt.tevrasol';

// Writes the UI's settings file before the program starts, as a user's earlier session would
// have left it.
function seedSettings(home, settings) {
  const dir = path.join(home.env.XDG_DATA_HOME, identifier);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings, null, 2));
}

// The environment of a program started by a test, also without the driver.
export function programEnv(home, extra = {}) {
  return { ...process.env, ...home.env, LANG: 'C.UTF-8', TEVRASOL_AUTOMATION: '1', ...extra };
}

// Runs the program directly (no driver) and resolves with its exit code.
export function runDirect(args, env, { timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(executable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`program did not end within ${timeout} ms; output:\n${output}`));
    }, timeout);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

export class App {
  constructor(session, driver, home, files) {
    this.session = session;
    this.driver = driver;
    this.home = home;
    this.files = files;
  }

  // The program's process id (the wrapper writes it).
  pid() {
    return Number(fs.readFileSync(`${this.files.exit}.pid`, 'utf8'));
  }

  exitCode() {
    try {
      return Number(fs.readFileSync(this.files.exit, 'utf8'));
    } catch {
      return undefined;
    }
  }

  async waitExit(timeout = 15000) {
    await waitFor('the program to exit', () => this.exitCode() !== undefined, { timeout });
    return this.exitCode();
  }

  // Calls the bridge; resolves with {ok, value} or {ok: false, error}. Raw bytes come back
  // as {bytes: length, sha256: hex digest, head: first 16 bytes}.
  // Reloads the page, after storing `locale` as the UI's language when one is given, and waits
  // for the new page: until it is gone the old one still answers scripts, and its bridge calls
  // fail as it unloads.
  async reload(locale = null) {
    await this.session.execute(
      "window.__e2eStale = true; if (arguments[0]) localStorage.setItem('tevrasol:locale', arguments[0]); location.reload();",
      [locale]);
    await waitFor('the reloaded page', () => this.session.execute(
      "return !window.__e2eStale && !!window.__TEVRASOL__ && document.readyState === 'complete';"));
  }

  call(kind, name, args) {
    return this.session.executeAsync(`
      const [kind, name, args, done] = arguments;
      const b = window.__TEVRASOL__;
      const shape = async (v) => {
        if (!(v instanceof ArrayBuffer)) return v;
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', v));
        return { bytes: v.byteLength, sha256: Array.from(digest, (x) => x.toString(16).padStart(2, '0')).join(''),
                 head: Array.from(new Uint8Array(v, 0, Math.min(16, v.byteLength))) };
      };
      const p = kind === 'command' ? b.invoke(name, args) : b.service(name, args);
      p.then(async (value) => done({ ok: true, value: await shape(value) }),
             (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));
    `, [kind, name, args ?? {}]);
  }

  invoke(name, args) { return this.call('command', name, args); }
  service(name, args) { return this.call('service', name, args); }

  // Starts a service call and returns before it answers: for calls that hide or close the
  // window, which the driver must not be waiting on. `settled` reads the answer later.
  serviceLater(name, args) {
    return this.session.execute(`
      const [name, args] = arguments;
      window.__e2eLater ??= {};
      delete window.__e2eLater[name];
      setTimeout(() => window.__TEVRASOL__.service(name, args).then(
        (value) => { window.__e2eLater[name] = { ok: true, value }; },
        (error) => { window.__e2eLater[name] = { ok: false, error: String(error) }; }), 50);
      return true;
    `, [name, args ?? {}]);
  }

  settled(name) {
    return waitFor(`the answer of ${name}`,
      () => this.session.execute('return (window.__e2eLater ?? {})[arguments[0]] ?? null;', [name]));
  }

  // Starts collecting the payloads of an event in the page.
  listen(event) {
    return this.session.executeAsync(`
      const [event, done] = arguments;
      window.__e2eEvents ??= {};
      window.__e2eEvents[event] = [];
      window.__TEVRASOL__.listen(event, (payload) => window.__e2eEvents[event].push(payload))
        .then(() => done(true), (e) => done(String(e)));
    `, [event]);
  }

  events(event) {
    return this.session.execute('return (window.__e2eEvents ?? {})[arguments[0]] ?? [];', [event]);
  }

  // A screenshot of a page that may be idle: WebKitWebDriver's screenshot waits for a
  // rendering update, which an idle page under Xvfb never makes, so a 1-pixel, nearly
  // transparent element keeps changing for a moment first.
  async freshShot(name) {
    await this.session.execute(`
      let el = document.getElementById('__e2e_paint');
      if (!el) {
        el = document.createElement('div');
        el.id = '__e2e_paint';
        el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
        document.body.appendChild(el);
      }
      const end = performance.now() + 3000;
      const tick = () => {
        el.style.background = el.style.background === 'red' ? 'blue' : 'red';
        if (performance.now() < end) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    `);
    return this.shot(name);
  }

  async shot(name) {
    fs.mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, name);
    fs.writeFileSync(file, await this.session.screenshot());
    return file;
  }

  // Ends the session, the program and the driver; safe to call more than once. A process
  // that ignores SIGTERM is killed, so a failed test never leaves anything running.
  quit() {
    this.quitting ??= (async () => {
      live.delete(this);
      await Promise.race([this.session.close().catch(() => {}), sleep(5000)]);
      let pid;
      try {
        pid = this.pid();
        process.kill(pid, 'SIGTERM');
      } catch {
        // gone
      }
      await endProcess(this.driver, 5000);
      if (pid !== undefined) {
        const end = Date.now() + 5000;
        while (alive(pid) && Date.now() < end) await sleep(50);
        if (alive(pid)) process.kill(pid, 'SIGKILL');
      }
    })();
    return this.quitting;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// SIGTERM, then SIGKILL when the process has not ended within `grace` ms.
async function endProcess(child, grace) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  if (await Promise.race([exited.then(() => true), sleep(grace).then(() => false)])) return;
  child.kill('SIGKILL');
  await exited;
}

// Every program a test file started and did not end: ended after the file's last test, so a
// failing test cannot keep the test process (and the whole run) waiting.
const live = new Set();
after(() => Promise.all([...live].map((app) => app.quit())));

// A tray host on the session bus, as most desktops have (without one, closing to the tray
// minimizes the window rather than hiding it): a stand-in watcher with a host registered,
// started once per test file and ended after its last test.
let trayHost = null;
export function startTrayHost() {
  const bin = path.join(buildDir, 'tools/tray_watcher');
  trayHost ??= !fs.existsSync(bin) ? Promise.resolve(null) : new Promise((resolve) => {
    const child = spawn(bin, [], { stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.once('data', () => resolve(child));
    child.once('exit', () => resolve(null)); // the name is owned already
  });
  return trayHost;
}
// Ends the stand-in tray host: the desktop has no tray from then on.
export async function stopTrayHost() {
  const host = await trayHost;
  trayHost = null;
  if (host) await endProcess(host, 2000);
}
after(stopTrayHost);

// An X display of its own with a screen of the given size ("960x640"), for a small screen.
export async function startXvfb(size) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => endProcess(child, 2000) };
}

// Starts the program through its own WebKitWebDriver and waits for the page bridge.
export async function launch({ args = [], env = {}, home = freshHome(), waitForBridge = true, settings = null } = {}) {
  if (settings) seedSettings(home, settings);
  await startTrayHost();
  const port = await freePort();
  const files = { exit: path.join(home.root, 'exit-code'), start: path.join(home.root, 'start-ns') };
  const driverEnv = programEnv(home, {
    TEVRASOL_E2E_BIN: executable,
    TEVRASOL_E2E_EXIT_FILE: files.exit,
    TEVRASOL_E2E_START_FILE: files.start,
    ...env,
  });
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog += d; });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor('WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, { timeout: 10000 });
    const session = await Session.create(base, {
      'webkitgtk:browserOptions': { binary: path.join(here, 'launch-app.sh'), args },
    });
    const app = new App(session, driver, home, files);
    live.add(app);
    if (waitForBridge) {
      await waitFor('the page bridge', () => session.execute('return !!window.__TEVRASOL__;'));
      // The UI mirrors its settings into the program as it starts (close-to-tray, tray texts):
      // a test's own calls come after those, or the UI's could land last and undo them.
      await waitFor('the UI to start', () =>
        session.execute("return performance.getEntriesByName('tevrasol:app-root', 'mark').length > 0;"));
      await sleep(500);
    }
    return app;
  } catch (e) {
    await endProcess(driver, 5000);
    e.message += driverLog ? `\nWebKitWebDriver: ${driverLog.slice(-2000)}` : '';
    throw e;
  }
}
