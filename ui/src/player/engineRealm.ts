// A realm of the engine: a same-origin frame that the page writes itself (no document is loaded
// into it), with the engine's loader script in it, and that is thrown away when the game is
// left. With the frame go the engine's WebAssembly instance and its linear memory, which never
// shrinks while the instance lives. A game is untrusted: its frame loads nothing but the
// engine's own files (`engineFramePolicy`) and keeps its saves within its share of the page's
// storage (`gameStorage`).
import { compiledEngine, ENGINE_PATH, engineUrl } from "./engineModule";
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
  publicPath: ENGINE_PATH,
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
 * Asks the web process for a full collection soon, when the program can (its web extension);
 * otherwise the page's garbage goes on the engine's own schedule. A realm left behind is
 * garbage the page knows of, and often tens of megabytes.
 */
export function collectGarbage(): void {
  const collect = (window as Window & { __tevrasolCollect?: () => void }).__tevrasolCollect;
  if (typeof collect === "function") collect();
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
 * it; `onDispose` runs once, when the realm is disposed. The frame's document is written by the
 * page, so it has the page's origin and address (the engine keys its saves in local storage by
 * that address, as in the page itself); its policy lets it load only the engine's own files,
 * and its storage is the share of the game that will be loaded as `swfFileName` (its saves
 * already stored count towards it).
 */
export async function openRealm(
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
