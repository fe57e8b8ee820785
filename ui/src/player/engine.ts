// The SWF engine, reached through the global object its loader script sets up. The loader
// is added to the page on first need and fetches its core and WebAssembly module from the
// same folder.
import { ENGINE_BASE } from "@/lib/site";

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

interface EngineGlobal {
  config?: Record<string, unknown>;
  newest?: () => EngineVersion | null;
}

declare global {
  interface Window {
    RufflePlayer?: EngineGlobal;
  }
}

export const ENGINE_CONFIG = Object.freeze({
  publicPath: ENGINE_BASE.endsWith("/") ? ENGINE_BASE : `${ENGINE_BASE}/`,
  autoplay: "on",
  unmuteOverlay: "hidden",
  splashScreen: false,
  contextMenu: "off",
  letterbox: "on",
  openUrlMode: "deny",
  showSwfDownload: false,
});

const LOADER = "ruffle.js";

let pending: Promise<void> | null = null;

/** Loads the engine's loader script once for the life of the page; a failure lets the next call try again. */
export function loadSwfEngine(): Promise<void> {
  if (pending) return pending;
  const engine = (window.RufflePlayer ??= {});
  engine.config = { ...ENGINE_CONFIG };
  pending = new Promise<void>((resolve, reject) => {
    const script = document.createElement("script");
    script.src = `${ENGINE_CONFIG.publicPath}${LOADER}`;
    script.addEventListener("load", () => resolve(), { once: true });
    script.addEventListener(
      "error",
      () => {
        pending = null;
        reject(new Error("the SWF engine cannot be loaded"));
      },
      { once: true },
    );
    document.head.appendChild(script);
  });
  return pending;
}

/** The newest engine version registered by the loader, if any. */
export function newestEngine(): EngineVersion | null {
  return window.RufflePlayer?.newest?.() ?? null;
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

/** For tests: forget the held loader promise. */
export function resetEngineForTests(): void {
  pending = null;
}
