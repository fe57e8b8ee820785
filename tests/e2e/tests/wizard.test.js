// The setup wizard's last step in the real window: its burst of confetti must never take the
// web process down (the page would reload and the wizard start over at "Welcome").
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { identifier, launch, skipReason, waitFor } from '../lib/app.js';

function logText(home) {
  const dir = path.join(home.env.XDG_DATA_HOME, identifier, 'logs');
  try {
    return fs.readdirSync(dir).map((name) => fs.readFileSync(path.join(dir, name), 'utf8')).join('');
  } catch {
    return '';
  }
}

const click = (app, name) => waitFor(`the button "${name}"`, () => app.session.execute(`
  const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
  if (!el || el.disabled) return false;
  el.click();
  return true;
`, [name]));

const heading = (app, text) => waitFor(`the heading "${text}"`, () =>
  app.session.execute("return document.querySelector('h1')?.textContent === arguments[0];", [text]));

// Each round is a new document, as a first start is: Welcome, the folder, the last step with
// its burst; then garbage for the collector, which frees the burst's canvas.
async function lastStepRounds(t, rounds) {
  const app = await launch();
  t.after(() => app.quit());
  await app.session.execute("localStorage.setItem('tevrasol:locale', 'en');");
  for (let round = 1; round <= rounds; round++) {
    await app.session.execute('location.reload();');
    await heading(app, 'Welcome to Tevrasol');
    await app.session.execute('window.__e2eRound = arguments[0];', [round]);
    await click(app, 'Next');
    await click(app, 'Next');
    await heading(app, "You're all set!");
    await waitFor('the confetti', () => app.session.execute("return !!document.querySelector('canvas[data-slot=confetti]');"));
    // A burst falls for 160 frames, under three seconds at full speed; a slow machine draws
    // fewer frames a second, and the next round's reload then ends the burst mid-flight.
    await waitFor('the confetti to fall', () =>
      app.session.execute("return !document.querySelector('canvas[data-slot=confetti]');"), { timeout: 4000 })
      .catch(() => {});
    await app.session.execute('let n = 0; for (let i = 0; i < 200; i++) n += new Array(100000).fill(i).length; return n;');
    const state = await app.session.execute(
      "return { round: window.__e2eRound ?? null, heading: document.querySelector('h1')?.textContent ?? null };");
    const log = logText(app.home);
    assert.doesNotMatch(log, /web process ended/, `round ${round}: ${log.slice(-2000)}`);
    assert.deepEqual(state, { round, heading: "You're all set!" }, `round ${round}: the page was reloaded`);
  }
}

test("the wizard's last step, ten times over, keeps the web process (first run)", { skip: skipReason },
  (t) => lastStepRounds(t, 10));

test("the wizard's last step, ten times over, keeps the web process (second run)", { skip: skipReason },
  (t) => lastStepRounds(t, 10));
