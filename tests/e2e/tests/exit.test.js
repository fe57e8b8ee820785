// Exit codes: 0 when the last window closes and for a second start, 101 on a fatal start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freshHome, launch, programEnv, runDirect, skipReason } from '../lib/app.js';

test('closing the main window ends the program with 0', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  // The page goes away with the program, so the call itself never answers.
  await app.serviceLater('window.close');
  assert.equal(await app.waitExit(), 0);
});

test('a second start hands over and ends with 0', { skip: skipReason }, async (t) => {
  const app = await launch();
  t.after(() => app.quit());

  const second = await runDirect(['tevrasol://open/x'], programEnv(app.home), { timeout: 20000 });
  assert.equal(second.code, 0, second.output);
  assert.equal(app.exitCode(), undefined, 'the first instance keeps running');
});

test('a log folder that cannot be created ends the start with 101', { skip: skipReason }, async () => {
  const home = freshHome();
  // The per-user data folder is a file, so nothing can be created below it.
  const blocker = path.join(home.root, 'not-a-folder');
  fs.writeFileSync(blocker, '');
  const env = programEnv(home, { XDG_DATA_HOME: blocker });
  const r = await runDirect([], env, { timeout: 30000 });
  assert.equal(r.code, 101, r.output);
});
