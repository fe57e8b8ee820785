import { afterEach, beforeEach, vi } from "vitest";
import { resetEngineForTests, type EngineApi, type EngineWindow } from "@/player/engine";

// A stand-in engine: a player element with the part of the engine's player API (version 1)
// that the view uses, with the shipped engine's names: suspend/resume, isPlaying, suspended.
// With `refuseWithCrash`, a load shows the engine's crash panel and fails.
export const fakeEngine = { refuseWithCrash: false };
export class FakeApi implements EngineApi {
  volume = 1;
  isPlaying = true;
  loads: { data: ArrayBuffer; swfFileName: string }[] = [];
  constructor(private element: HTMLElement) {}
  async load(options: { data: ArrayBuffer; swfFileName: string }) {
    this.loads.push(options);
    if (fakeEngine.refuseWithCrash) {
      const panel = this.element.ownerDocument.createElement("div");
      panel.id = "panic";
      this.element.shadowRoot?.appendChild(panel);
      throw new Error("refused");
    }
    queueMicrotask(() => this.element.dispatchEvent(new Event("loadedmetadata")));
  }
  get suspended() {
    return !this.isPlaying;
  }
  resume() {
    this.isPlaying = true;
  }
  suspend() {
    this.isPlaying = false;
  }
  async reload() {}
}
export const players: { element: HTMLElement; api: FakeApi; frame: HTMLIFrameElement }[] = [];

// jsdom loads no scripts: when the page adds the engine's loader to a game's frame, the
// stand-in plays the loader's part there (the engine's global in the frame's window, whose
// createPlayer makes elements of the frame's document) and answers the script's load or error.
let loaderOutcome: "load" | "error" = "load";
let frameWatch: MutationObserver | null = null;
export function installEngine(outcome: "load" | "error" = "load") {
  loaderOutcome = outcome;
  frameWatch?.disconnect();
  frameWatch = new MutationObserver(() => {
    for (const frame of document.querySelectorAll<HTMLIFrameElement>("iframe[data-slot=engine-frame]")) {
      const script = frame.contentDocument?.head.querySelector<HTMLScriptElement>("script:not([data-answered])");
      if (!script) continue;
      script.dataset.answered = "true";
      const win = frame.contentWindow as EngineWindow;
      const doc = frame.contentDocument!;
      win.RufflePlayer = {
        ...win.RufflePlayer,
        newest: () => ({
          createPlayer() {
            const element = doc.createElement("div") as unknown as HTMLElement & { ruffle(): FakeApi };
            element.attachShadow({ mode: "open" });
            const api = new FakeApi(element);
            element.ruffle = () => api;
            players.push({ element, api, frame });
            return element as never;
          },
        }),
      };
      queueMicrotask(() => script.dispatchEvent(new Event(loaderOutcome)));
    }
  });
  frameWatch.observe(document.body, { childList: true, subtree: true });
}

/** Forgets the players and stops answering the loader. */
export function resetFakeEngine(): void {
  frameWatch?.disconnect();
  frameWatch = null;
  players.length = 0;
  fakeEngine.refuseWithCrash = false;
}

/**
 * Gives each test of the calling file a fresh engine (no compiled module, no warm-up, no game
 * open) and a fresh stand-in, and puts the timers and mocks back after it.
 */
export function freshEngineEachTest(): void {
  beforeEach(() => {
    resetEngineForTests();
    resetFakeEngine();
  });
  afterEach(() => {
    resetFakeEngine();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
