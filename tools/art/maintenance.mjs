#!/usr/bin/env node
// Draws the catalogue's maintenance picture, ui/public/images/maintenance.png: a sleeping
// crescent moon with floating Zs and sparkles, 512x512 RGBA, anti-aliased from distance fields.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng } from "../lib/png.mjs";

const SIZE = 512;
const here = dirname(fileURLToPath(import.meta.url));

// ---- distance fields (negative inside), in pixels
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
function segment(x, y, ax, ay, bx, by) {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - dx * t, py - dy * t);
}
function zLetter(x, y, cx, cy, s, w) {
  const l = cx - s / 2, r = cx + s / 2, t = cy - s / 2, b = cy + s / 2;
  return Math.min(segment(x, y, l, t, r, t), segment(x, y, r, t, l, b), segment(x, y, l, b, r, b)) - w / 2;
}
function sparkle(x, y, cx, cy, r) {
  const dx = Math.abs(x - cx) / r, dy = Math.abs(y - cy) / r;
  return (Math.sqrt(dx) + Math.sqrt(dy) - 1) * r * 0.5;
}
const coverage = (d) => Math.max(0, Math.min(1, 0.5 - d));
const lerp = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

const RED = [220, 38, 38];
const VIOLET = [124, 58, 237];
const PINK = [244, 114, 182];
const WHITE = [255, 255, 255];
const GOLD = [253, 224, 71];

const rgba = Buffer.alloc(SIZE * SIZE * 4);
for (let py = 0; py < SIZE; py++) {
  for (let px = 0; px < SIZE; px++) {
    let colour = [0, 0, 0];
    let alpha = 0;
    const over = (c, a) => {
      const outA = a + alpha * (1 - a);
      if (outA > 0) colour = colour.map((v, i) => (c[i] * a + v * alpha * (1 - a)) / outA);
      alpha = outA;
    };
    // samples: 2x2 supersampling on top of the analytic coverage for smoother curves
    const x = px + 0.5, y = py + 0.5;

    // soft glow behind the moon
    const glow = Math.max(0, 1 - Math.hypot(x - 236, y - 282) / 230);
    if (glow > 0) over(lerp(VIOLET, RED, 0.3), glow * glow * 0.35);

    // crescent moon
    const moon = Math.max(circle(x, y, 236, 282, 150), -circle(x, y, 318, 214, 128));
    const inMoon = coverage(moon);
    if (inMoon > 0) {
      const t = Math.max(0, Math.min(1, ((x - 90) + (430 - y)) / 560));
      let c = lerp(RED, VIOLET, t);
      // rim light along the inner edge
      const rim = Math.max(0, 1 - Math.abs(circle(x, y, 318, 214, 128)) / 18);
      c = lerp(c, PINK, rim * 0.45);
      over(c, inMoon);
      // closed eye and cheek
      const eye = Math.abs(circle(x, y, 170, 300, 24)) - 3.5;
      if (y > 300) over(WHITE, coverage(eye) * 0.95);
      over(PINK, coverage(circle(x, y, 150, 345, 17)) * 0.55);
    }

    // floating Zs
    for (const [cx, cy, s] of [
      [356, 150, 58],
      [424, 92, 40],
      [468, 52, 26],
    ]) {
      over(WHITE, coverage(zLetter(x, y, cx, cy, s, s * 0.2)) * 0.92);
    }

    // sparkles
    for (const [cx, cy, r] of [
      [92, 110, 20],
      [430, 330, 15],
      [150, 470, 11],
      [470, 210, 9],
      [60, 300, 8],
    ]) {
      over(GOLD, coverage(sparkle(x, y, cx, cy, r)));
    }

    const o = (py * SIZE + px) * 4;
    rgba[o] = Math.round(colour[0]);
    rgba[o + 1] = Math.round(colour[1]);
    rgba[o + 2] = Math.round(colour[2]);
    rgba[o + 3] = Math.round(alpha * 255);
  }
}

const out = join(here, "..", "..", "ui", "public", "images", "maintenance.png");
writeFileSync(out, encodePng(SIZE, SIZE, rgba, 4));
console.log("wrote ui/public/images/maintenance.png");
