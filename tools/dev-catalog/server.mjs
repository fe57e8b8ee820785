#!/usr/bin/env node
// Development stand-in for the product web site: the catalogue API under /api/v1/, the game
// files and covers it links to, and plain pages for the site's links. Plain Node, no packages.
//
//   node tools/dev-catalog/server.mjs [--host 127.0.0.1] [--port 47801]
//        [--mode normal|maintenance|error] [--delay-ms N] [--cover-delay-ms N] [--log-requests]
//
// --mode maintenance answers every API request with 503, --mode error with 500 (to see the
// catalogue's status panels); --delay-ms sends game files in slices with a pause between them
// (to watch download progress and cancel); --cover-delay-ms holds each cover that long before
// answering (a slow image host); --log-requests prints one line per request. The mode can
// also be switched while running with POST /__dev/mode?set=maintenance.
//
// Covers are sent as a real site sends static images: cacheable for a day, with a validator
// (ETag, Last-Modified) that a conditional request is answered with 304 Not Modified.
import { createHash } from "node:crypto";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, "games.json"), "utf8"));
const MAX_LIMIT = 100;

function option(name, fallback) {
  const args = process.argv.slice(2);
  const index = args.indexOf(`--${name}`);
  if (index >= 0 && index + 1 < args.length) return args[index + 1];
  const inline = args.find((a) => a.startsWith(`--${name}=`));
  return inline ? inline.slice(name.length + 3) : fallback;
}

const settings = {
  host: option("host", "127.0.0.1"),
  port: Number(option("port", "47801")),
  mode: option("mode", "normal"),
  delayMs: Number(option("delay-ms", "0")),
  coverDelayMs: Number(option("cover-delay-ms", "0")),
  logRequests: process.argv.includes("--log-requests"),
};

/** Cache headers of a static image: a day in any cache, revalidated by ETag or date. */
export const COVER_CACHE_CONTROL = "public, max-age=86400";

const categoryBySlug = new Map(data.categories.map((c) => [c.slug, c]));

/** The catalogue record as the API answers it, with links on the origin the client used. */
export function catalogGame(game, origin) {
  return {
    id: game.id,
    slug: game.slug,
    title: game.title,
    description: game.description ?? null,
    category: categoryBySlug.get(game.category) ?? { slug: game.category, name: game.category },
    players: game.players,
    rating: game.rating ?? null,
    ratingCount: game.ratingCount ?? 0,
    playCount: game.playCount ?? 0,
    thumbnail: game.cover === false ? null : `${origin}/covers/${game.slug}.png`,
    file: game.file === false ? null : `${origin}/files/${game.slug}.swf`,
  };
}

const SORTS = {
  popular: (a, b) => b.playCount - a.playCount,
  new: (a, b) => b.releasedAt.localeCompare(a.releasedAt),
  "top-rated": (a, b) => (b.rating ?? -1) - (a.rating ?? -1) || b.ratingCount - a.ratingCount,
};

function fold(text) {
  return text
    .toLocaleLowerCase("tr")
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/ı/g, "i");
}

/** GET /api/v1/games: a page of games, or the games named by `slugs`. */
export function gamesAnswer(params, origin) {
  if (params.has("slugs")) {
    const wanted = new Set(params.get("slugs").split(",").filter(Boolean));
    return { games: data.games.filter((g) => wanted.has(g.slug)).map((g) => catalogGame(g, origin)) };
  }
  const q = fold((params.get("q") ?? "").trim());
  const category = params.get("category") ?? "";
  const players = params.get("players") ?? "";
  const sort = SORTS[params.get("sort") ?? "popular"] ?? SORTS.popular;
  const page = Math.max(1, Number.parseInt(params.get("page") ?? "1", 10) || 1);
  const limit = Math.min(MAX_LIMIT, Math.max(1, Number.parseInt(params.get("limit") ?? "30", 10) || 30));
  const matching = data.games
    .filter((g) => !q || fold(g.title).includes(q) || fold(g.description ?? "").includes(q))
    .filter((g) => !category || g.category === category)
    .filter((g) => !players || String(g.players) === players)
    .slice()
    .sort((a, b) => sort(a, b) || a.title.localeCompare(b.title));
  const start = (page - 1) * limit;
  return {
    games: matching.slice(start, start + limit).map((g) => catalogGame(g, origin)),
    total: matching.length,
    hasMore: start + limit < matching.length,
  };
}

function send(res, status, body, type, extra = {}) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, {
    "Content-Type": type,
    "Content-Length": bytes.length,
    "Access-Control-Allow-Origin": "*",
    "Cache-Control": "no-store",
    ...extra,
  });
  res.end(res.req.method === "HEAD" ? undefined : bytes);
}

function json(res, status, value) {
  send(res, status, JSON.stringify(value), "application/json; charset=utf-8");
}

function page(res, status, title, text) {
  const escape = (s) => s.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  send(
    res,
    status,
    `<!doctype html><meta charset="utf-8"><title>${escape(title)}</title>` +
      `<body style="font-family:sans-serif;background:#111;color:#eee;padding:3rem">` +
      `<h1>${escape(title)}</h1><p>${escape(text)}</p></body>`,
    "text/html; charset=utf-8",
  );
}

/**
 * Serves a cover with the cache headers of a static image, answering a conditional request
 * whose validator still matches with 304 and no body; held --cover-delay-ms first.
 */
function cover(req, res, relative) {
  const path = join(here, "public", relative);
  let bytes;
  let modified;
  try {
    const info = statSync(path);
    if (!info.isFile()) throw new Error("not a file");
    bytes = readFileSync(path);
    modified = new Date(Math.floor(info.mtimeMs / 1000) * 1000);
  } catch {
    json(res, 404, { error: "not-found" });
    return;
  }
  const etag = `"${createHash("sha1").update(bytes).digest("base64url")}"`;
  const headers = { ETag: etag, "Last-Modified": modified.toUTCString(), "Cache-Control": COVER_CACHE_CONTROL };
  const answer = () => {
    if (res.destroyed) return;
    const tags = req.headers["if-none-match"];
    const since = Date.parse(req.headers["if-modified-since"] ?? "");
    const fresh = tags !== undefined
      ? tags.split(",").some((tag) => tag.trim() === etag || tag.trim() === "*")
      : !Number.isNaN(since) && modified.getTime() <= since;
    if (fresh) {
      res.writeHead(304, { ...headers, "Access-Control-Allow-Origin": "*" });
      res.end();
      return;
    }
    send(res, 200, bytes, "image/png", headers);
  };
  if (settings.coverDelayMs > 0) setTimeout(answer, settings.coverDelayMs);
  else answer();
}

/** Serves a file of public/ whole, or in slices when --delay-ms is set. */
function file(res, relative, type) {
  const path = join(here, "public", relative);
  let bytes;
  try {
    if (!statSync(path).isFile()) throw new Error("not a file");
    bytes = readFileSync(path);
  } catch {
    json(res, 404, { error: "not-found" });
    return;
  }
  if (settings.delayMs <= 0 || res.req.method === "HEAD") {
    send(res, 200, bytes, type);
    return;
  }
  res.writeHead(200, {
    "Content-Type": type,
    "Content-Length": bytes.length,
    "Access-Control-Allow-Origin": "*",
  });
  const slice = Math.max(1, Math.ceil(bytes.length / 20));
  let offset = 0;
  const next = () => {
    if (res.destroyed) return;
    res.write(bytes.subarray(offset, offset + slice));
    offset += slice;
    if (offset >= bytes.length) res.end();
    else setTimeout(next, settings.delayMs);
  };
  next();
}

const SLUG = /^[a-z0-9-]+$/;

export function handle(req, res) {
  if (settings.logRequests) console.log(`${req.method} ${req.url}`);
  const url = new URL(req.url ?? "/", "http://localhost");
  const origin = `http://${req.headers.host ?? `${settings.host}:${settings.port}`}`;
  const path = url.pathname;

  if (req.method === "OPTIONS") {
    res.writeHead(204, {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Methods": "GET, HEAD, OPTIONS",
      "Access-Control-Max-Age": "600",
    });
    res.end();
    return;
  }
  if (req.method === "POST" && path === "/__dev/mode") {
    const mode = url.searchParams.get("set") ?? "normal";
    if (!["normal", "maintenance", "error"].includes(mode)) return json(res, 400, { error: "bad-mode" });
    settings.mode = mode;
    return json(res, 200, { mode });
  }
  if (req.method !== "GET" && req.method !== "HEAD") return json(res, 405, { error: "method-not-allowed" });

  if (path.startsWith("/api/")) {
    if (settings.mode === "maintenance") return json(res, 503, { error: "maintenance" });
    if (settings.mode === "error") return json(res, 500, { error: "server" });
    if (path === "/api/v1/games") return json(res, 200, gamesAnswer(url.searchParams, origin));
    if (path === "/api/v1/categories") return json(res, 200, { categories: data.categories });
    const one = /^\/api\/v1\/games\/([^/]+)$/.exec(path);
    if (one) {
      const slug = decodeURIComponent(one[1]);
      const game = data.games.find((g) => g.slug === slug);
      return game ? json(res, 200, { game: catalogGame(game, origin) }) : json(res, 404, { error: "not-found" });
    }
    return json(res, 404, { error: "not-found" });
  }

  const swf = /^\/files\/([a-z0-9-]+)\.swf$/.exec(path);
  if (swf) return file(res, join("files", `${swf[1]}.swf`), "application/x-shockwave-flash");
  const coverPath = /^\/covers\/([a-z0-9-]+)\.png$/.exec(path);
  if (coverPath) return cover(req, res, join("covers", `${coverPath[1]}.png`));

  const gamePage = /^\/(?:[a-z]{2}\/)?games\/([^/]+)$/.exec(path);
  if (gamePage && SLUG.test(gamePage[1])) {
    const game = data.games.find((g) => g.slug === gamePage[1]);
    if (game) return page(res, 200, game.title, game.description ?? "");
  }
  if (path === "/") return page(res, 200, "Tevrasol", "Development catalogue.");
  const sitePage = /^\/(?:[a-z]{2}\/)?(privacy|terms|feedback)$/.exec(path);
  if (sitePage) return page(res, 200, sitePage[1], `Development stand-in for the ${sitePage[1]} page.`);
  return page(res, 404, "Not found", path);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = createServer(handle);
  server.on("error", (error) => {
    console.error(`dev-catalog: ${error.message}`);
    process.exit(1);
  });
  server.listen(settings.port, settings.host, () => {
    const { port } = server.address();
    console.log(`dev-catalog: http://${settings.host}:${port}/ (mode ${settings.mode})`);
  });
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
