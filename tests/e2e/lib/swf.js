// Hand-made SWF movies for tests: an uncompressed SWF with a background colour and one
// DoAction tag per frame, its ActionScript 2 byte code written with a small assembler.
//
//   import { swf, push, op, label, jump, ifTrue, fn, getUrl2 } from '../lib/swf.js';
//   const movie = swf({
//     background: [0, 0, 0],
//     frames: [[push('hello'), op('Trace'), op('Stop')]],
//   });
//
// `actions: [...]` is short for a movie of one frame. A frame's actions run every time the
// frame is entered; a movie of several frames loops unless its actions stop it. Each action
// is a Buffer of encoded byte code, or a label/jump marker that the assembler resolves within
// its own block (a frame or a function body).

// Action codes without a payload, by their names in the SWF format.
const CODES = {
  NextFrame: 0x04, PrevFrame: 0x05, Play: 0x06, Stop: 0x07,
  Subtract: 0x0b, Multiply: 0x0c, Divide: 0x0d, Not: 0x12, Pop: 0x17,
  GetVariable: 0x1c, SetVariable: 0x1d, StringAdd: 0x21, Trace: 0x26, GetTime: 0x34,
  Delete: 0x3a, DefineLocal: 0x3c, CallFunction: 0x3d, Return: 0x3e, NewObject: 0x40,
  InitArray: 0x42, InitObject: 0x43, TypeOf: 0x44, Add2: 0x47, Less2: 0x48, Equals2: 0x49,
  ToString: 0x4b, PushDuplicate: 0x4c, StackSwap: 0x4d, GetMember: 0x4e, SetMember: 0x4f,
  Increment: 0x50, Decrement: 0x51, CallMethod: 0x52, NewMethod: 0x53, StrictEquals: 0x66,
  Greater: 0x67,
};

function record(code, payload = Buffer.alloc(0)) {
  if (code < 0x80) return Buffer.from([code]);
  const head = Buffer.alloc(3);
  head[0] = code;
  head.writeUInt16LE(payload.length, 1);
  return Buffer.concat([head, payload]);
}

const cstring = (text) => Buffer.concat([Buffer.from(String(text), 'utf8'), Buffer.from([0])]);

/** An action without a payload, by name (`op('GetVariable')`). */
export function op(name) {
  const code = CODES[name];
  if (code === undefined) throw new Error(`unknown action ${name}`);
  return record(code);
}

/**
 * Pushes values: strings, numbers (integers as 32-bit integers, others as doubles), booleans,
 * null and undefined.
 */
export function push(...values) {
  const parts = values.map((v) => {
    if (typeof v === 'string') return Buffer.concat([Buffer.from([0]), cstring(v)]);
    if (v === null) return Buffer.from([2]);
    if (v === undefined) return Buffer.from([3]);
    if (typeof v === 'boolean') return Buffer.from([5, v ? 1 : 0]);
    if (typeof v === 'number' && Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 31) {
      const b = Buffer.alloc(5);
      b[0] = 7;
      b.writeInt32LE(v, 1);
      return b;
    }
    if (typeof v === 'number') {
      // The format stores a double's high 32 bits first, each half little-endian.
      const d = Buffer.alloc(8);
      d.writeDoubleLE(v);
      return Buffer.concat([Buffer.from([6]), d.subarray(4), d.subarray(0, 4)]);
    }
    throw new Error(`cannot push ${typeof v}`);
  });
  return record(0x96, Buffer.concat(parts));
}

/**
 * GetURL2: `method` 0 none, 1 GET, 2 POST; `target` true when the target is a sprite path
 * (loadMovie) rather than a window; `variables` true to load variables (loadVariables).
 * Takes the URL and the target from the stack.
 */
export function getUrl2({ method = 0, target = false, variables = false } = {}) {
  return record(0x9a, Buffer.from([(variables ? 0x80 : 0) | (target ? 0x40 : 0) | method]));
}

/** A place in the block that `jump` and `ifTrue` go to. */
export const label = (name) => ({ label: name });
/** Goes on at `name`. */
export const jump = (name) => ({ branch: 0x99, to: name });
/** Pops a value and goes on at `name` when it is true. */
export const ifTrue = (name) => ({ branch: 0x9d, to: name });

/** DefineFunction: pushes (or, with a name, defines) a function of `params` running `body`. */
export function fn(name, params, body) {
  const code = assemble(body);
  const count = Buffer.alloc(2);
  count.writeUInt16LE(params.length);
  const size = Buffer.alloc(2);
  size.writeUInt16LE(code.length);
  return Buffer.concat([record(0x9b, Buffer.concat([cstring(name), count, ...params.map(cstring), size])), code]);
}

/** Encodes a block of actions, resolving its labels; without the final End action. */
export function assemble(actions) {
  const at = new Map();
  let offset = 0;
  for (const a of actions.flat(Infinity)) {
    if (a.label !== undefined) at.set(a.label, offset);
    else offset += a.branch ? 5 : a.length;
  }
  const out = [];
  offset = 0;
  for (const a of actions.flat(Infinity)) {
    if (a.label !== undefined) continue;
    if (a.branch) {
      if (!at.has(a.to)) throw new Error(`no label ${a.to}`);
      offset += 5;
      const rel = Buffer.alloc(2);
      rel.writeInt16LE(at.get(a.to) - offset);
      out.push(record(a.branch, rel));
    } else {
      offset += a.length;
      out.push(a);
    }
  }
  return Buffer.concat(out);
}

// ---------------------------------------------------------------- common statements

/** `name = <value pushed by actions>` */
export const setVar = (name, ...value) => [push(name), ...value, op('SetVariable')];
/** Pushes the variable `name` (a path such as `_root.x` works too). */
export const getVar = (name) => [push(name), op('GetVariable')];
/** Calls `object.method(...args)` on the object the `object` actions push; leaves the result. */
export const callMethod = (object, method, args = []) =>
  [...[...args].reverse(), push(args.length), ...object, push(method), op('CallMethod')];
/** Calls the global function `name(...args)`, each argument a list of actions; leaves the result. */
export const callFunction = (name, args = []) =>
  [...[...args].reverse(), push(args.length, name), op('CallFunction')];
/** `new Name(...args)`; leaves the object. */
export const newObject = (name, args = []) => [...[...args].reverse(), push(args.length, name), op('NewObject')];
/** `object.member = <value>` */
export const setMember = (object, member, value) => [...object, push(member), ...value, op('SetMember')];
/** Pushes `object.member`. */
export const getMember = (object, member) => [...object, push(member), op('GetMember')];
/** `SharedObject.getLocal(name[, path])`; leaves the shared object. */
export const sharedObject = (name, path) =>
  callMethod(getVar('SharedObject'), 'getLocal', path === undefined ? [[push(name)]] : [[push(name)], [push(path)]]);

// ---------------------------------------------------------------- the movie

function tag(code, body) {
  const head = body.length < 63 ? Buffer.alloc(2) : Buffer.alloc(6);
  if (body.length < 63) head.writeUInt16LE((code << 6) | body.length);
  else {
    head.writeUInt16LE((code << 6) | 0x3f);
    head.writeUInt32LE(body.length, 2);
  }
  return Buffer.concat([head, body]);
}

// The stage rectangle in twips: 5-bit field size, then four signed fields.
function stageRect(width, height) {
  const values = [0, width * 20, 0, height * 20];
  const bits = Math.max(...values.map((v) => v.toString(2).length + 1));
  let acc = BigInt(bits);
  for (const v of values) acc = (acc << BigInt(bits)) | BigInt(v);
  const total = 5 + 4 * bits;
  const bytes = Math.ceil(total / 8);
  acc <<= BigInt(bytes * 8 - total);
  const out = Buffer.alloc(bytes);
  for (let i = bytes - 1; i >= 0; i--) {
    out[i] = Number(acc & 0xffn);
    acc >>= 8n;
  }
  return out;
}

/**
 * A minimal SWF: `frames` (a list of action lists, one per frame; or `actions` for one frame),
 * a stage of `width` × `height` pixels in `background` ([r, g, b]) at `frameRate`.
 */
export function swf({ actions, frames = [actions ?? []], width = 320, height = 240, frameRate = 24,
  background = [0, 0, 0], version = 8 } = {}) {
  const rate = Buffer.from([Math.round((frameRate % 1) * 256), Math.floor(frameRate)]);
  const count = Buffer.alloc(2);
  count.writeUInt16LE(frames.length);
  const body = [stageRect(width, height), rate, count, tag(9, Buffer.from(background))];
  for (const frame of frames) {
    if (frame.length > 0) body.push(tag(12, Buffer.concat([assemble(frame), Buffer.from([0])])));
    body.push(tag(1, Buffer.alloc(0)));
  }
  body.push(tag(0, Buffer.alloc(0)));
  const rest = Buffer.concat(body);
  const head = Buffer.alloc(8);
  head.write('FWS', 0, 'latin1');
  head[3] = version;
  head.writeUInt32LE(8 + rest.length, 4);
  return Buffer.concat([head, rest]);
}
