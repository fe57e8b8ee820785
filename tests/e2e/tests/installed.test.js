// The program as an installation put it in place (the Debian package, or `cmake --install`
// into a per-user prefix), started once: TEVRASOL_INSTALLED names its executable and
// TEVRASOL_INSTALLED_HOME the user's home folder the test may use (tests/package/run.sh sets
// both). Without TEVRASOL_INSTALLED the test is skipped.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { identifier, launch, programEnv, waitFor } from '../lib/app.js';
import { descendants } from '../bench/memory-lib.js';

const run = promisify(execFile);
const installed = process.env.TEVRASOL_INSTALLED;
const skip = !installed ? 'TEVRASOL_INSTALLED does not name an installed executable'
  : fs.existsSync(installed) ? false : `no executable at ${installed}`;

// A user's home with the XDG folders at their default places, so a per-user install under
// ~/.local is where the desktop looks for it.
function userHome() {
  const root = process.env.TEVRASOL_INSTALLED_HOME ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tevrasol-installed-'));
  const env = {
    HOME: root,
    XDG_DATA_HOME: path.join(root, '.local/share'),
    XDG_CONFIG_HOME: path.join(root, '.config'),
    XDG_CACHE_HOME: path.join(root, '.cache'),
    XDG_STATE_HOME: path.join(root, '.local/state'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  for (const dir of Object.values(env)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { root, env };
}

function desktopKey(text, key) {
  return text.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
}

test('installed program: window, its own web-process extension, desktop links and autostart', { skip },
  async (t) => {
    const exe = fs.realpathSync(installed);
    const prefix = path.dirname(path.dirname(exe));
    const home = userHome();
    const app = await launch({ home, env: { TEVRASOL_E2E_BIN: exe } });
    t.after(() => app.quit());
    const env = programEnv(home);

    // The window shows, and its class is the one the launcher entry names.
    assert.deepEqual(await app.service('window.isVisible'), { ok: true, value: true });
    const entry = fs.readFileSync(path.join(prefix, 'share/applications', `${identifier}.desktop`), 'utf8');
    const wmClass = desktopKey(entry, 'StartupWMClass');
    assert.equal(wmClass, identifier);
    for (const option of ['--classname', '--class']) {
      const found = await run('xdotool', ['search', '--onlyvisible', option, `^${wmClass.replaceAll('.', '\\.')}$`],
        { env });
      assert.notEqual(found.stdout.trim(), '', `no visible window of ${option} ${wmClass}`);
    }

    // The web process loaded the installed extension, and a large read goes through it.
    assert.equal(await app.session.execute("return typeof window.__tevrasolCall === 'function';"), true);
    const extension = path.join(prefix, 'lib/tevrasol/webkit-extensions/libtevrasol-bridge.so');
    const mapped = descendants(app.pid()).filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes(extension);
      } catch {
        return false;
      }
    });
    assert.notEqual(mapped.length, 0, `no process maps ${extension}`);
    const lib = path.join(home.root, 'Games');
    fs.mkdirSync(path.join(lib, 'big-game'), { recursive: true });
    fs.writeFileSync(path.join(lib, 'big-game', 'game.swf'), Buffer.alloc(48 << 20, 7));
    const read = await app.invoke('library_read', { dir: lib, id: 'big-game' });
    assert.equal(read.ok && read.value.bytes, 48 << 20);

    // The installed launcher entry is the scheme's one handler: the program writes no hidden
    // one beside it, and a link opened by the desktop reaches the running program.
    const data = home.env.XDG_DATA_HOME;
    await waitFor('the scheme registration', () => fs.existsSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list')));
    assert.equal(fs.existsSync(path.join(data, 'applications', `${identifier}-handler.desktop`)), false);
    const query = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/tevrasol'], { env });
    assert.equal(query.stdout.trim(), `${identifier}.desktop`);
    await app.listen('deep-link-new-url');
    const link = 'tevrasol://play/some-game';
    await run('xdg-open', [link], { env, timeout: 20000 });
    assert.deepEqual(await waitFor('the link', async () => {
      const e = await app.events('deep-link-new-url');
      return e.length ? e : null;
    }), [[link]]);

    // Start at login starts this executable.
    assert.deepEqual(await app.service('autostart.enable'), { ok: true, value: null });
    const autostartFile = path.join(home.env.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);
    const autostart = fs.readFileSync(autostartFile, 'utf8');
    assert.equal(desktopKey(autostart, 'Exec'), `${exe} --minimized`);
    assert.deepEqual(await app.service('autostart.disable'), { ok: true, value: null });

    // A copy the package manager installed is never replaced by the program's own updater.
    if (exe.startsWith('/usr/')) {
      assert.deepEqual(await app.service('updater.check'), { ok: true, value: null });
    }
  });
