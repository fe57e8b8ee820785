// A small WebDriver client over fetch: just the commands the tests use.
export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

// WebDriver's codes of the keys that are not characters.
export const KEYS = {
  Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Escape: '\uE00C', ArrowDown: '\uE015',
  F6: '\uE036', F10: '\uE03A', F11: '\uE03B',
};

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs a function body in the page; `args` are its arguments.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Runs a function body whose last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // The element reference of the first element matching a CSS selector.
  async findElement(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return value[Object.keys(value).find((k) => k.startsWith('element-'))];
  }

  // Real input through the driver: a click of the given button (0 left, 2 right) at an
  // element's centre.
  async clickElement(element, button = 0) {
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': element };
    await this.cmd('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x: 0, y: 0, duration: 0 },
          { type: 'pointerDown', button },
          { type: 'pointerUp', button },
        ],
      }],
    });
    await this.cmd('DELETE', '/actions');
  }

  // Real key presses through the driver, to whatever has the focus. Each entry is a key (a
  // character or one of KEYS), or an array of keys held together (modifiers first).
  async pressKeys(...presses) {
    const actions = [];
    for (const press of presses) {
      const keys = Array.isArray(press) ? press : [press];
      for (const value of keys) actions.push({ type: 'keyDown', value });
      for (const value of [...keys].reverse()) actions.push({ type: 'keyUp', value });
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  // The driver's own element click (real input at the element's in-view centre).
  elementClick(element) { return this.cmd('POST', `/element/${element}/click`, {}); }

  // Types text into an element, as key presses.
  sendKeys(element, text) { return this.cmd('POST', `/element/${element}/value`, { text }); }

  url() { return this.cmd('GET', '/url'); }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }
  async screenshot() { return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64'); }
  close() { return request(this.base, 'DELETE', `/session/${this.id}`); }
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(120000),
  });
  const text = await res.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError('invalid response', `${res.status} ${text.slice(0, 200)}`);
  }
  const value = parsed.value;
  if (!res.ok) {
    throw new WebDriverError(value?.error ?? String(res.status), value?.message ?? text.slice(0, 200));
  }
  return value;
}
