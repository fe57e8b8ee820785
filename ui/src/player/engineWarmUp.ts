// The engine's warm-up: the module is compiled as soon as the page is shown, and a small movie
// runs once in a throwaway realm, so the first Play neither compiles the engine nor runs it
// cold. A game's realm ends the movie at once.
import { markOnce, SPLASH_MIN_MS } from "@/lib/splash";
import { compiledEngine } from "./engineModule";
import { collectGarbage, openRealm, type EngineRealm } from "./engineRealm";

// How long the page waits, once it is shown and loaded, before it runs the warm-up movie (the
// movie also waits for the module's compilation and for the splash to go, whose timer a movie
// starting on the page's thread would hold up), how long the movie runs, and the longest the
// warm-up waits for it to start. A Play soon after the start finds the engine warm only when
// the movie came first.
export const WARM_UP_DELAY_MS = 0;
export const WARM_UP_RUN_MS = 500;
const WARM_UP_START_LIMIT_MS = 10_000;
// A small silent movie of shapes in motion (in the page's public folder).
const WARM_UP_MOVIE = "/engine-warm-up.swf";

// Games whose realm is open, the warm-up running now (a game's realm cancels it), and whether
// the warm-up movie has had its run in this page (it runs once: a game warms the engine too).
let gamesOpen = 0;
let warming: AbortController | null = null;
let movieRun = false;

const sleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = window.setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
    function done() {
      window.clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    }
  });

// Runs the warm-up movie for a moment in a realm opened as a game's is, in a host that the
// page cannot see or reach, muted; then leaves it as a game is left.
async function runWarmUpMovie(signal: AbortSignal): Promise<void> {
  const host = document.createElement("div");
  host.dataset.slot = "engine-warm-up";
  host.setAttribute("aria-hidden", "true");
  host.inert = true;
  host.style.cssText =
    "position:fixed;left:0;top:0;width:64px;height:48px;overflow:hidden;opacity:0;pointer-events:none;z-index:-1;contain:strict";
  document.body.appendChild(host);
  let realm: EngineRealm | null = null;
  const leave = () => {
    realm?.dispose();
    realm = null;
  };
  signal.addEventListener("abort", leave, { once: true });
  try {
    const [opened, movie] = await Promise.all([
      openRealm(host),
      fetch(WARM_UP_MOVIE).then((response) => {
        if (!response.ok) throw new Error(`the warm-up movie cannot be fetched (${response.status})`);
        return response.arrayBuffer();
      }),
    ]);
    realm = opened;
    if (signal.aborted) return;
    opened.frame.tabIndex = -1;
    const player = opened.createPlayer();
    const started = new Promise<void>((resolve) => {
      player.addEventListener(
        "loadedmetadata",
        () => {
          player.ruffle().volume = 0;
          resolve();
        },
        { once: true },
      );
    });
    await player.ruffle().load({ data: movie, swfFileName: "engine-warm-up.swf" });
    player.ruffle().volume = 0;
    await Promise.race([started, sleep(WARM_UP_START_LIMIT_MS, signal)]);
    await sleep(WARM_UP_RUN_MS, signal);
  } finally {
    signal.removeEventListener("abort", leave);
    leave();
    host.remove();
    // Not while a game starts (a Play ends the movie): leaving that game asks for one.
    if (gamesOpen === 0) collectGarbage();
  }
}

/**
 * Warms the engine: compiles its module and keeps it, then (when `withMovie` says so) runs a
 * small muted movie for a moment in a throwaway realm, so that the first Play finds the
 * engine's hot code compiled to machine code (it belongs to the module) and the web view's
 * graphics set up. What stays is the module: the realm goes with its instance, memory and
 * player. A game's realm opened meanwhile ends the movie at once.
 */
export async function warmUpEngine(withMovie: () => boolean = () => true): Promise<void> {
  if (warming) {
    // The movie runs already: this call only needs the module.
    await compiledEngine();
    return;
  }
  const control = new AbortController();
  warming = control;
  try {
    await compiledEngine();
    if (movieRun || gamesOpen > 0 || control.signal.aborted || !withMovie()) return;
    movieRun = true;
    await runWarmUpMovie(control.signal);
  } finally {
    if (warming === control) warming = null;
    markOnce("tevrasol:engine-warm");
  }
}

function whenIdle(delayMs: number, run: () => void): () => void {
  let timer: number | undefined;
  let idle: number | undefined;
  timer = window.setTimeout(() => {
    timer = undefined;
    if (typeof window.requestIdleCallback === "function") idle = window.requestIdleCallback(run, { timeout: 5000 });
    else run();
  }, delayMs);
  return () => {
    if (timer !== undefined) window.clearTimeout(timer);
    if (idle !== undefined) window.cancelIdleCallback?.(idle);
  };
}

// How long after the last game is left the page asks for a collection: the view that showed
// it has gone by then, and its references with it.
const LEFT_COLLECT_DELAY_MS = 1000;

/** A game's realm opens: it ends the warm-up movie, and none starts while it is open. */
export function gameOpened(): void {
  gamesOpen++;
  warming?.abort();
}

/** A game's realm is disposed; once the last is, the page asks for a collection. */
export function gameLeft(): void {
  gamesOpen--;
  if (gamesOpen === 0) window.setTimeout(collectGarbage, LEFT_COLLECT_DELAY_MS);
}

/**
 * Warms the engine once the page is shown, so that the first Play neither compiles the engine
 * nor runs it cold: the module is compiled at once (a streaming compilation, off the page's
 * thread), and the movie runs once it is compiled and the page is loaded and idle; `withMovie`
 * is asked when the module is compiled. A page that is not shown (the program started hidden
 * in the tray, as at login) waits until it is, or until `expectEngineStart` says a game may
 * start: what the warm-up leaves costs memory for the program's life. Answers a function that
 * cancels a warm-up that has not started yet.
 */
export function scheduleEngineWarmUp(
  withMovie: () => boolean = () => true,
  delayMs: number = WARM_UP_DELAY_MS,
): () => void {
  if (!canWarmUp()) return () => {};
  let cancel: () => void = () => {};
  const movie = () => {
    const afterSplash = Math.max(0, SPLASH_MIN_MS - performance.now());
    cancel = whenIdle(Math.max(delayMs, afterSplash), () => void warmUpEngine(withMovie).catch(() => {}));
  };
  const whenShown = () => {
    if (document.visibilityState === "hidden") return;
    document.removeEventListener("visibilitychange", whenShown);
    compiledEngine().catch(() => {});
    if (document.readyState === "complete") movie();
    else window.addEventListener("load", movie, { once: true });
  };
  document.addEventListener("visibilitychange", whenShown);
  whenShown();
  return () => {
    window.removeEventListener("load", movie);
    document.removeEventListener("visibilitychange", whenShown);
    cancel();
  };
}

function canWarmUp(): boolean {
  return typeof WebAssembly !== "undefined" && typeof fetch === "function";
}

/**
 * A game may start soon (the tray menu opens, a link arrives): warms the engine now rather
 * than when the page is idle, also in a page that is not shown. There the movie draws nothing,
 * but its start (the engine's set-up and first frames, most of what a cold start pays) runs all
 * the same.
 */
export function expectEngineStart(withMovie: () => boolean = () => true): void {
  if (canWarmUp()) warmUpEngine(withMovie).catch(() => {});
}

/** For tests: forget the warm-up and the games open. */
export function resetWarmUpForTests(): void {
  warming?.abort();
  warming = null;
  gamesOpen = 0;
  movieRun = false;
}
