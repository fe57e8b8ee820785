#!/usr/bin/env node
// Writes the development catalogue's game files and covers from games.json:
// public/files/<slug>.swf (small uncompressed SWF movies with a background colour and a few
// moving shapes) and public/covers/<slug>.png (640x360 procedural artwork).
// Run it again after changing games.json; the output is committed.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng } from "../lib/png.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { games } = JSON.parse(readFileSync(join(here, "games.json"), "utf8"));

// ---------------------------------------------------------------- colours and randomness

function hexToRgb(hex) {
  const n = Number.parseInt(hex.replace("#", ""), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function mix(a, b, t) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * t));
}

/** A small deterministic generator so the output only changes when games.json does. */
function random(seedText) {
  let seed = 2166136261;
  for (const ch of seedText) seed = Math.imul(seed ^ ch.charCodeAt(0), 16777619) >>> 0;
  return () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---------------------------------------------------------------- SWF

class BitWriter {
  constructor() {
    this.bytes = [];
    this.acc = 0;
    this.count = 0;
  }
  ub(bits, value) {
    for (let i = bits - 1; i >= 0; i--) {
      this.acc = (this.acc << 1) | ((value >>> i) & 1);
      if (++this.count === 8) this.flush();
    }
  }
  sb(bits, value) {
    this.ub(bits, value < 0 ? value + 2 ** bits : value);
  }
  flush() {
    if (this.count === 0) return;
    this.bytes.push((this.acc << (8 - this.count)) & 255);
    this.acc = 0;
    this.count = 0;
  }
  u8(v) {
    this.flush();
    this.bytes.push(v & 255);
  }
  u16(v) {
    this.u8(v);
    this.u8(v >> 8);
  }
  u32(v) {
    this.u16(v & 0xffff);
    this.u16(v >>> 16);
  }
  raw(bytes) {
    this.flush();
    this.bytes.push(...bytes);
  }
  done() {
    this.flush();
    return Buffer.from(this.bytes);
  }
}

/** Bits needed for a signed value. */
function sbits(...values) {
  let bits = 1;
  for (const v of values) {
    const magnitude = v < 0 ? -v - 1 : v;
    bits = Math.max(bits, magnitude === 0 ? 1 : Math.floor(Math.log2(magnitude)) + 2);
  }
  return bits;
}

function rect(w, xmin, xmax, ymin, ymax) {
  const n = sbits(xmin, xmax, ymin, ymax);
  w.ub(5, n);
  for (const v of [xmin, xmax, ymin, ymax]) w.sb(n, v);
  w.flush();
}

function translateMatrix(w, x, y) {
  w.ub(1, 0); // no scale
  w.ub(1, 0); // no rotate/skew
  const n = sbits(x, y);
  w.ub(5, n);
  w.sb(n, x);
  w.sb(n, y);
  w.flush();
}

function tag(code, body) {
  const w = new BitWriter();
  if (body.length < 63) {
    w.u16((code << 6) | body.length);
  } else {
    w.u16((code << 6) | 0x3f);
    w.u32(body.length);
  }
  w.raw(body);
  return w.done();
}

/** DefineShape: one solid-filled closed polygon, points in twips relative to the origin. */
function defineShape(id, colour, points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const w = new BitWriter();
  w.u16(id);
  rect(w, Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys));
  w.u8(1); // one fill style
  w.u8(0x00); // solid
  w.raw(colour);
  w.u8(0); // no line styles
  w.ub(4, 1); // fill index bits
  w.ub(4, 0); // line index bits
  // style change: move to the first point, fill style 1
  const [x0, y0] = points[0];
  w.ub(1, 0);
  w.ub(1, 0); // new styles
  w.ub(1, 0); // line style
  w.ub(1, 1); // fill style 1
  w.ub(1, 0); // fill style 0
  w.ub(1, 1); // move to
  const moveBits = sbits(x0, y0);
  w.ub(5, moveBits);
  w.sb(moveBits, x0);
  w.sb(moveBits, y0);
  w.ub(1, 1);
  // straight edges around the polygon and back to the start
  for (let i = 1; i <= points.length; i++) {
    const [ax, ay] = points[i - 1];
    const [bx, by] = points[i % points.length];
    const dx = bx - ax;
    const dy = by - ay;
    const n = Math.max(2, sbits(dx, dy));
    w.ub(1, 1); // edge
    w.ub(1, 1); // straight
    w.ub(4, n - 2);
    w.ub(1, 1); // general line
    w.sb(n, dx);
    w.sb(n, dy);
  }
  w.ub(1, 0);
  w.ub(5, 0); // end of shape
  return tag(2, w.done());
}

function placeObject(depth, characterId, x, y, move) {
  const w = new BitWriter();
  w.u8(move ? 0x05 : 0x06); // move|matrix, or character|matrix
  w.u16(depth);
  if (!move) w.u16(characterId);
  translateMatrix(w, x, y);
  return tag(26, w.done());
}

function polygon(kind, size) {
  const r = size / 2;
  if (kind === "square") return [[-r, -r], [r, -r], [r, r], [-r, r]];
  if (kind === "triangle") return [[0, -r], [r, r], [-r, r]];
  const n = kind === "hexagon" ? 6 : 12;
  return Array.from({ length: n }, (_, i) => {
    const a = (i / n) * Math.PI * 2;
    return [Math.round(Math.cos(a) * r), Math.round(Math.sin(a) * r)];
  });
}

export function makeSwf(game) {
  const rnd = random(game.slug);
  const width = 550 * 20;
  const height = 400 * 20;
  const frames = 48;
  const [bg, a, b] = game.palette.map(hexToRgb);
  const tags = [tag(69, Buffer.from([0, 0, 0, 0])), tag(9, Buffer.from(bg))];

  // A floor and a few moving shapes in the game's colours.
  tags.push(defineShape(1, mix(bg, [255, 255, 255], 0.12), [[0, 0], [width, 0], [width, 1600], [0, 1600]]));
  tags.push(placeObject(1, 1, 0, height - 1600, false));
  const kinds = ["circle", "square", "triangle", "hexagon"];
  const actors = [];
  for (let i = 0; i < 4; i++) {
    const id = i + 2;
    const colour = i % 2 === 0 ? a : b;
    const size = 900 + Math.round(rnd() * 1400);
    tags.push(defineShape(id, colour, polygon(kinds[(i + game.slug.length) % kinds.length], size)));
    actors.push({
      id,
      depth: id,
      x: 1500 + Math.round(rnd() * (width - 3000)),
      y: 1500 + Math.round(rnd() * (height - 4500)),
      dx: Math.round((rnd() - 0.5) * 600) || 200,
      dy: Math.round((rnd() - 0.5) * 400) || 150,
      size,
    });
  }
  for (let frame = 0; frame < frames; frame++) {
    for (const actor of actors) {
      if (frame > 0) {
        actor.x += actor.dx;
        actor.y += actor.dy;
        const half = actor.size / 2;
        if (actor.x < half || actor.x > width - half) actor.dx = -actor.dx;
        if (actor.y < half || actor.y > height - 1600 - half) actor.dy = -actor.dy;
      }
      tags.push(placeObject(actor.depth, actor.id, actor.x, actor.y, frame > 0));
    }
    tags.push(tag(1, Buffer.alloc(0)));
  }
  tags.push(tag(0, Buffer.alloc(0)));

  const head = new BitWriter();
  rect(head, 0, width, 0, height);
  head.u16(24 << 8); // 24 frames per second, 8.8 fixed point
  head.u16(frames);
  const body = Buffer.concat([head.done(), ...tags]);
  const out = Buffer.alloc(8);
  out.write("FWS", 0, "latin1");
  out[3] = 10;
  out.writeUInt32LE(8 + body.length, 4);
  return Buffer.concat([out, body]);
}

// ---------------------------------------------------------------- PNG

/** Cover art: a diagonal gradient, soft glowing orbs, a horizon grid and a few sharp shapes. */
export function makeCover(game, width = 640, height = 360) {
  const rnd = random(`${game.slug}:cover`);
  const [bg, a, b] = game.palette.map(hexToRgb);
  const dark = mix(bg, [0, 0, 0], 0.55);
  const orbs = Array.from({ length: 5 }, (_, i) => ({
    x: rnd() * width,
    y: rnd() * height * 0.8,
    r: 50 + rnd() * 140,
    c: i % 2 === 0 ? a : b,
    k: 0.35 + rnd() * 0.45,
  }));
  const shapes = Array.from({ length: 3 }, (_, i) => ({
    x: width * (0.2 + 0.3 * i) + (rnd() - 0.5) * 60,
    y: height * (0.45 + (rnd() - 0.5) * 0.3),
    r: 26 + rnd() * 30,
    kind: ["circle", "square", "diamond"][Math.floor(rnd() * 3)],
    c: i % 2 === 0 ? b : a,
  }));
  const horizon = height * 0.68;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const t = (x / width) * 0.45 + (y / height) * 0.55;
      let c = mix(mix(bg, dark, t), a, Math.max(0, 0.25 - t) * 0.6);
      for (const o of orbs) {
        const d = Math.hypot(x - o.x, y - o.y) / o.r;
        if (d < 1) c = mix(c, o.c, (1 - d) * (1 - d) * o.k);
      }
      if (y > horizon) {
        // perspective grid on the floor
        const depth = (y - horizon) / (height - horizon);
        const row = Math.abs(((1 / (depth + 0.08)) * 3) % 1 - 0.5);
        const col = Math.abs((((x - width / 2) / (depth * width + 1)) * 8) % 1);
        const line = Math.min(row < 0.06 ? 1 : 0, 1) || (col < 0.04 || col > 0.96 ? 1 : 0);
        c = mix(mix(c, dark, 0.35), b, line * depth * 0.7);
      }
      for (const s of shapes) {
        const dx = x - s.x;
        const dy = y - s.y;
        const inside =
          s.kind === "circle"
            ? Math.hypot(dx, dy) < s.r
            : s.kind === "square"
              ? Math.abs(dx) < s.r * 0.85 && Math.abs(dy) < s.r * 0.85
              : Math.abs(dx) + Math.abs(dy) < s.r;
        if (inside) c = mix(s.c, [255, 255, 255], 0.12 - (dy / s.r) * 0.12);
      }
      // vignette
      const v = Math.hypot(x / width - 0.5, y / height - 0.5);
      c = mix(c, [0, 0, 0], Math.max(0, v - 0.35) * 0.9);
      rgb.set(c, (y * width + x) * 3);
    }
  }
  return encodePng(width, height, rgb, 3);
}

// ---------------------------------------------------------------- output

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const files = join(here, "public", "files");
  const covers = join(here, "public", "covers");
  mkdirSync(files, { recursive: true });
  mkdirSync(covers, { recursive: true });
  for (const game of games) {
    if (game.file !== false) writeFileSync(join(files, `${game.slug}.swf`), makeSwf(game));
    if (game.cover !== false) writeFileSync(join(covers, `${game.slug}.png`), makeCover(game));
  }
  console.log(`wrote ${games.length} games into ${join("tools", "dev-catalog", "public")}`);
}
