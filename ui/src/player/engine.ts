// The SWF engine. Each game runs it in a realm of its own: a same-origin frame that the page
// writes itself (no document is loaded into it), with the engine's loader script in it, and
// that is thrown away when the game is left. With the frame go the engine's WebAssembly
// instance and its linear memory, which never shrinks while the instance lives. A game is
// untrusted: its frame loads nothing but the engine's own files (`engineFramePolicy`) and
// keeps its saves within its share of the page's storage (`gameStorage`).
//
// What the page keeps is the engine's compiled WebAssembly module: compiled once, as soon as
// the page is shown after start-up (or when a start becomes likely, or at the first Play),
// and instantiated in each game's frame, so no Play compiles the engine again. The warm-up
// also runs a small movie once in a throwaway frame, so the first Play does not run the
// engine cold.
import { ENGINE_BASE } from "@/lib/site";
import { markOnce, SPLASH_MIN_MS } from "@/lib/splash";
import { gameStorage, saveKeys } from "./gameStorage";

/**
 * The part of the engine's player API (version 1, what `ruffle()` answers) that the view
 * uses, named as the engine names it: `suspend` stops frames, scripts and sound until
 * `resume`; `isPlaying` is false while suspended or before a movie runs.
 */
export interface EngineApi {
  load(options: { data: ArrayBuffer; swfFileName: string }): Promise<void>;
  volume: number;
  readonly isPlaying: boolean;
  readonly suspended: boolean;
  resume(): void;
  suspend(): void;
  reload(): Promise<void>;
}

export interface EnginePlayer extends HTMLElement {
  ruffle(version?: number): EngineApi;
}

interface EngineVersion {
  createPlayer(): EnginePlayer;
}

export interface EngineGlobal {
  config?: Record<string, unknown>;
  newest?: () => EngineVersion | null;
}

/** The globals of a game's frame that the engine and this module use. */
export type EngineWindow = Window &
  typeof globalThis & {
    RufflePlayer?: EngineGlobal;
  };

// `polyfills: false`: players are made by the page, so the loader has no plugin elements to
// look for. Its search also watches the frame's document, and a change to the document still
// waiting for delivery to that watcher when the frame is removed (leaving a game takes the
// player out and then the frame, in one task) kept the watcher, and through it the whole realm
// (the engine's instance, its linear memory, the document), for the page's life.
export const ENGINE_CONFIG = Object.freeze({
  publicPath: ENGINE_BASE.endsWith("/") ? ENGINE_BASE : `${ENGINE_BASE}/`,
  polyfills: false,
  autoplay: "on",
  unmuteOverlay: "hidden",
  splashScreen: false,
  contextMenu: "off",
  letterbox: "on",
  openUrlMode: "deny",
  showSwfDownload: false,
});

const LOADER = "ruffle.js";

function engineUrl(name: string): string {
  return new URL(`${ENGINE_CONFIG.publicPath}${name}`, window.location.href).href;
}

/**
 * The content security policy of a game's frame. A game is untrusted code with the page's
 * origin: whatever the engine loads for it (loadMovie, loadVariables, sounds, sockets) may
 * come only from the engine's own folder, so no other game's files, none of the page's own
 * pages or bridge, and no network address are ever asked for. The engine's scripts come from
 * its folder; its WebAssembly is instantiated from the page's compiled module; its player
 * draws with inline styles and images made in the page.
 */
function engineFramePolicy(): string {
  const engine = engineUrl("");
  return [
    "default-src 'none'",
    `script-src ${engine} 'wasm-unsafe-eval'`,
    `connect-src ${engine}`,
    "style-src 'unsafe-inline'",
    "img-src data: blob:",
    "media-src data: blob:",
    "font-src data:",
    "form-action 'none'",
    "base-uri 'none'",
  ].join("; ");
}

// The frame's document: the engine's player fills it. The policy comes first, so it holds for
// everything the document loads.
function frameHtml(): string {
  return (
    "<!doctype html><html><head><meta charset=utf-8>" +
    `<meta http-equiv="Content-Security-Policy" content="${engineFramePolicy()}">` +
    "<style>html,body{margin:0;width:100%;height:100%;overflow:hidden;background:#000}</style>" +
    "</head><body></body></html>"
  );
}

/**
 * The WebAssembly build the engine's loader picks here: the one with extensions when every
 * feature test of the loader passes (both read from the shipped loader at build time).
 */
export function engineWasmUrl(): string {
  const extended = __ENGINE_WASM__.features.every((bytes) => WebAssembly.validate(new Uint8Array(bytes)));
  return engineUrl(extended ? __ENGINE_WASM__.extended : __ENGINE_WASM__.vanilla);
}

const compiled = new Map<string, Promise<WebAssembly.Module>>();

async function compile(url: string): Promise<WebAssembly.Module> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the SWF engine cannot be fetched (${response.status})`);
  if (typeof WebAssembly.compileStreaming === "function") return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

/** The engine's compiled module for `url`, compiled once per run of the page; a failure lets the next call try again. */
export function compiledEngine(url: string = engineWasmUrl()): Promise<WebAssembly.Module> {
  let module = compiled.get(url);
  if (!module) {
    markOnce("tevrasol:engine-compile-start");
    module = compile(url);
    compiled.set(url, module);
    module.then(() => markOnce("tevrasol:engine-compiled"), () => {});
    module.catch(() => compiled.delete(url));
  }
  return module;
}

/** Whether the engine's module for `url` has been compiled or is being compiled. */
export function engineCompiled(url: string = engineWasmUrl()): boolean {
  return compiled.has(url);
}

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

/**
 * Asks the web process for a full collection soon, when the program can (its web extension);
 * otherwise the page's garbage goes on the engine's own schedule. A realm left behind is
 * garbage the page knows of, and often tens of megabytes.
 */
function collectGarbage(): void {
  const collect = (window as Window & { __tevrasolCollect?: () => void }).__tevrasolCollect;
  if (typeof collect === "function") collect();
}

// How long after the last game is left the page asks for a collection: the view that showed
// it has gone by then, and its references with it.
const LEFT_COLLECT_DELAY_MS = 1000;

function gameOpened(): void {
  gamesOpen++;
  warming?.abort();
}

function gameLeft(): void {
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

// Makes the engine's loader in `frame` instantiate the page's compiled module: its fetch of a
// WebAssembly file of the engine gets an empty answer, and its streaming instantiation
// instantiates the module compiled from that file in the frame's realm. The frame element
// records it (data-engine-module="page") for the end-to-end tests.
function instantiateFromPage(frame: EngineWindow, element: HTMLIFrameElement): void {
  const { WebAssembly: wasm } = frame;
  if (typeof frame.fetch !== "function" || typeof frame.Response !== "function" || !wasm) return;
  const pageFetch = frame.fetch.bind(frame);
  const wasmBase = engineUrl("");
  let requested: string | null = null;
  frame.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    // The loader's URL and Request objects are the frame's own: no instanceof of the page's.
    const raw = typeof input === "object" && "url" in input ? input.url : String(input);
    const url = new URL(raw, frame.location.href).href;
    if (url.startsWith(wasmBase) && url.endsWith(".wasm")) {
      requested = url;
      return Promise.resolve(
        new frame.Response(new frame.Uint8Array(0), {
          headers: { "Content-Type": "application/wasm", "Content-Length": "0" },
        }),
      );
    }
    return pageFetch(input, init);
  };
  const ownStreaming = wasm.instantiateStreaming?.bind(wasm);
  wasm.instantiateStreaming = async (source, imports) => {
    const url = requested;
    if (url === null) return ownStreaming(source, imports);
    requested = null;
    const module = await compiledEngine(url);
    const instance = await wasm.instantiate(module, imports);
    element.dataset.engineModule = "page";
    return { module, instance };
  };
}

// Gives the frame's scripts (the engine's saves) the page's local storage through the share
// of the game played as `swfFileName`; a write past the share fails as a full storage's does.
function fenceStorage(frame: EngineWindow, swfFileName?: string): void {
  let storage: Storage;
  try {
    storage = frame.localStorage;
  } catch {
    return; // no storage at all: the engine reports its saves as failed
  }
  const fenced = gameStorage(
    storage,
    // The frame has the page's address, which the engine resolves the movie's name against.
    saveKeys(window.location.href, swfFileName),
    () => new frame.DOMException("the game has used its share of the storage", "QuotaExceededError"),
  );
  Object.defineProperty(frame, "localStorage", { configurable: true, enumerable: true, get: () => fenced });
}

/** A game's own realm of the engine: a frame in the page, the engine's player in it. */
export interface EngineRealm {
  readonly frame: HTMLIFrameElement;
  readonly window: EngineWindow;
  /** A new player element, placed as the frame's only content. */
  createPlayer(): EnginePlayer;
  /** Gives the game the keyboard: the frame, then the player in it. */
  focus(): void;
  /** Removes the player (the engine then frees its instance) and the frame with its realm. */
  dispose(): void;
}

/**
 * Opens a realm of the engine in a new frame inside `host` and loads the engine's loader into
 * it. The frame's document is written by the page, so it has the page's origin and address
 * (the engine keys its saves in local storage by that address, as in the page itself); its
 * policy lets it load only the engine's own files, and its storage is the share of the game
 * that will be loaded as `swfFileName` (its saves already stored count towards it).
 */
export async function openEngineRealm(host: HTMLElement, swfFileName?: string): Promise<EngineRealm> {
  gameOpened();
  // The realm's dispose runs once, so each game is counted out once.
  return openRealm(host, gameLeft, swfFileName);
}

async function openRealm(
  host: HTMLElement,
  onDispose: () => void = () => {},
  swfFileName?: string,
): Promise<EngineRealm> {
  const frame = document.createElement("iframe");
  frame.dataset.slot = "engine-frame";
  frame.setAttribute("allow", "autoplay; fullscreen");
  frame.style.cssText = "position:absolute;inset:0;width:100%;height:100%;border:0;display:block;background:#000";
  host.replaceChildren(frame);
  let disposed = false;
  const dispose = () => {
    if (disposed) return;
    disposed = true;
    // The player first: removing it from its document is what stops the engine and frees
    // its instance; the document itself goes with the frame.
    frame.contentDocument?.body?.replaceChildren();
    frame.remove();
    onDispose();
  };
  try {
    const doc = frame.contentDocument;
    if (!doc) throw new Error("the engine's frame has no document");
    doc.open();
    doc.write(frameHtml());
    doc.close();
    const win = frame.contentWindow as EngineWindow | null;
    if (!win) throw new Error("the engine's frame has no window");
    fenceStorage(win, swfFileName);
    win.RufflePlayer = { ...(win.RufflePlayer ?? {}), config: { ...ENGINE_CONFIG } };
    instantiateFromPage(win, frame);
    await new Promise<void>((resolve, reject) => {
      const script = doc.createElement("script");
      script.src = engineUrl(LOADER);
      script.addEventListener("load", () => resolve(), { once: true });
      script.addEventListener("error", () => reject(new Error("the SWF engine cannot be loaded")), { once: true });
      doc.head.appendChild(script);
    });
    const engine = win.RufflePlayer?.newest?.() ?? null;
    if (!engine) throw new Error("the SWF engine did not start");
    let player: EnginePlayer | null = null;
    return {
      frame,
      window: win,
      createPlayer() {
        player = engine.createPlayer();
        player.style.width = "100%";
        player.style.height = "100%";
        doc.body.replaceChildren(player);
        return player;
      },
      focus() {
        win.focus();
        player?.focus();
      },
      dispose,
    };
  } catch (error) {
    dispose();
    throw error;
  }
}

/** Calls `onPanic` once when the engine's crash panel appears in the player's shadow tree. */
export function watchEnginePanic(player: HTMLElement, onPanic: () => void): () => void {
  const root = player.shadowRoot;
  if (!root) return () => {};
  const observer = new MutationObserver(() => {
    if (root.querySelector("#panic")) {
      observer.disconnect();
      onPanic();
    }
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}

/** For tests: forget the compiled modules. */
export function resetEngineForTests(): void {
  compiled.clear();
  warming?.abort();
  warming = null;
  gamesOpen = 0;
  movieRun = false;
}
