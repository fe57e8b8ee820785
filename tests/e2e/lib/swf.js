// Hand-made SWF movies for tests: an uncompressed SWF of a few frames, each frame one DoAction
// tag of AS2 actions, written byte by byte.

// AS2 action codes used by the tests' movies.
export const op = {
  add2: 0x47,
  getMember: 0x4e,
  getVariable: 0x1c,
  newMethod: 0x53,
  setVariable: 0x1d,
};

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(n);
  return b;
}

function action(code, body = Buffer.alloc(0)) {
  return code < 0x80 ? Buffer.from([code]) : Buffer.concat([Buffer.from([code]), u16(body.length), body]);
}

// ActionPush of strings, integers (as 32-bit integers), booleans and null.
export function push(...values) {
  const items = values.map((v) => {
    if (v === null) return Buffer.from([2]);
    if (typeof v === 'boolean') return Buffer.from([5, v ? 1 : 0]);
    if (typeof v === 'number') {
      const b = Buffer.alloc(5);
      b[0] = 7;
      b.writeInt32LE(v, 1);
      return b;
    }
    return Buffer.concat([Buffer.from([0]), Buffer.from(String(v), 'utf8'), Buffer.from([0])]);
  });
  return action(0x96, Buffer.concat(items));
}

// An ActionJump by `offset` bytes from its end (it is 5 bytes long, so -5 jumps to itself).
export function jump(offset) {
  const b = Buffer.alloc(2);
  b.writeInt16LE(offset);
  return action(0x99, b);
}

export const actions = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'number' ? action(p) : p)));

function tag(code, body) {
  if (body.length < 0x3f) return Buffer.concat([u16((code << 6) | body.length), body]);
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  return Buffer.concat([u16((code << 6) | 0x3f), length, body]);
}

// The movie: `frames` is a list of action blocks, one per frame (the timeline loops over
// them). The stage is 320 x 240 pixels at 30 frames a second.
export function makeSwf({ frames, version = 8, background = [0x20, 0x40, 0x80] }) {
  // The stage rectangle with 15 bits per value: 0, 6400, 0, 4800 twips.
  const bits = [0, 6400, 0, 4800].reduce((s, v) => s + v.toString(2).padStart(15, '0'), '01111');
  const rect = Buffer.alloc(Math.ceil(bits.length / 8));
  for (let i = 0; i < bits.length; i++) if (bits[i] === '1') rect[i >> 3] |= 0x80 >> (i & 7);
  const body = Buffer.concat([
    rect,
    Buffer.from([0, 30]),
    u16(frames.length),
    tag(9, Buffer.from(background)),
    ...frames.flatMap((code) => [tag(12, Buffer.concat([code, Buffer.from([0])])), tag(1, Buffer.alloc(0))]),
    tag(0, Buffer.alloc(0)),
  ]);
  const header = Buffer.alloc(8);
  header.write('FWS', 0, 'latin1');
  header[3] = version;
  header.writeUInt32LE(header.length + body.length, 4);
  return Buffer.concat([header, body]);
}
