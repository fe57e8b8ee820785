// node --test tools/dev-catalog/server.test.mjs
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { handle } from "./server.mjs";

let base;
let server;
before(async () => {
  server = createServer(handle);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => {
  server.closeAllConnections();
  server.close();
});

const get = (path) => fetch(base + path);
const body = async (path) => (await get(path)).json();

test("pages of games: paging, search, filters and sorting", async () => {
  const first = await body("/api/v1/games?sort=popular&page=1&limit=5");
  const second = await body("/api/v1/games?sort=popular&page=2&limit=5");
  assert.equal(first.games.length, 5);
  assert.equal(first.hasMore, true);
  assert.equal(first.total, second.total);
  const ids = [...first.games, ...second.games].map((g) => g.id);
  assert.equal(new Set(ids).size, ids.length);
  const plays = first.games.map((g) => g.playCount);
  assert.deepEqual(plays, [...plays].sort((a, b) => b - a));

  const found = await body("/api/v1/games?q=NEON+drift&sort=new&page=1&limit=30");
  assert.deepEqual(found.games.map((g) => g.slug), ["neon-drift"]);
  const racing = await body("/api/v1/games?category=racing&sort=popular&players=2&page=1&limit=30");
  assert.ok(racing.games.length > 0);
  assert.ok(racing.games.every((g) => g.category.slug === "racing" && g.players === 2));
  assert.equal(racing.hasMore, false);
});

test("games by slug, one game, categories and unknown games", async () => {
  const bySlug = await body("/api/v1/games?slugs=neon-drift%2Cgoal-rush%2Cmissing");
  assert.deepEqual(bySlug.games.map((g) => g.slug).sort(), ["goal-rush", "neon-drift"]);
  const { game } = await body("/api/v1/games/castle-siege");
  assert.equal(game.file, null);
  assert.equal((await get("/api/v1/games/missing")).status, 404);
  const { categories } = await body("/api/v1/categories");
  assert.ok(categories.every((c) => typeof c.slug === "string" && typeof c.name === "string"));
});

test("the linked files download with their length and type", async () => {
  const { game } = await body("/api/v1/games/neon-drift");
  assert.ok(game.file.startsWith(base));
  const swf = await fetch(game.file);
  const bytes = Buffer.from(await swf.arrayBuffer());
  assert.equal(swf.headers.get("content-length"), String(bytes.length));
  assert.equal(bytes.subarray(0, 3).toString("latin1"), "FWS");
  assert.equal(bytes.readUInt32LE(4), bytes.length);
  const cover = await fetch(game.thumbnail);
  assert.equal(cover.headers.get("content-type"), "image/png");
  assert.equal(cover.headers.get("access-control-allow-origin"), "*");
  assert.equal((await get("/files/../games.json")).status, 404);
});

test("covers carry the cache headers of a static image and answer revalidation with 304", async () => {
  const first = await get("/covers/neon-drift.png");
  assert.equal(first.status, 200);
  assert.equal(first.headers.get("cache-control"), "public, max-age=86400");
  const etag = first.headers.get("etag");
  const modified = first.headers.get("last-modified");
  assert.match(etag, /^"[\w-]+"$/);
  assert.ok(!Number.isNaN(Date.parse(modified)));
  await first.arrayBuffer();

  for (const [headers, status] of [
    [{ "If-None-Match": etag }, 304],
    [{ "If-None-Match": `"other", ${etag}` }, 304],
    [{ "If-None-Match": '"other"' }, 200],
    [{ "If-Modified-Since": modified }, 304],
    [{ "If-Modified-Since": new Date(Date.parse(modified) - 60_000).toUTCString() }, 200],
    [{ "If-None-Match": '"other"', "If-Modified-Since": modified }, 200],
  ]) {
    const answer = await fetch(`${base}/covers/neon-drift.png`, { headers, cache: "no-store" });
    assert.equal(answer.status, status, JSON.stringify(headers));
    assert.equal(answer.headers.get("etag"), etag);
    assert.equal((await answer.arrayBuffer()).byteLength > 0, status === 200);
  }
  // The API stays uncached.
  assert.equal((await get("/api/v1/categories")).headers.get("cache-control"), "no-store");
});

test("maintenance and error modes", async () => {
  try {
    for (const [mode, status] of [
      ["maintenance", 503],
      ["error", 500],
    ]) {
      assert.equal((await fetch(`${base}/__dev/mode?set=${mode}`, { method: "POST" })).status, 200);
      assert.equal((await get("/api/v1/categories")).status, status);
    }
  } finally {
    await fetch(`${base}/__dev/mode?set=normal`, { method: "POST" });
  }
  assert.equal((await get("/api/v1/categories")).status, 200);
});
