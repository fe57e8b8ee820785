import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { SPLASH_MIN_MS } from "@/lib/splash";
import { installFakeShell } from "@/test/fake-shell";
import {
  compiledEngine,
  expectEngineStart,
  openEngineRealm,
  resetEngineForTests,
  scheduleEngineWarmUp,
  warmUpEngine,
  watchEnginePanic,
  WARM_UP_RUN_MS,
  type EngineApi,
  type EngineWindow,
} from "./engine";
import { PlayerView, type PlayerViewProps } from "./PlayerView";

// A stand-in engine: a player element with the part of the engine's player API (version 1)
// that the view uses, with the shipped engine's names: suspend/resume, isPlaying, suspended.
let refuseWithCrash = false;
class FakeApi implements EngineApi {
  volume = 1;
  isPlaying = true;
  loads: { data: ArrayBuffer; swfFileName: string }[] = [];
  constructor(private element: HTMLElement) {}
  async load(options: { data: ArrayBuffer; swfFileName: string }) {
    this.loads.push(options);
    if (refuseWithCrash) {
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
const players: { element: HTMLElement; api: FakeApi; frame: HTMLIFrameElement }[] = [];

// jsdom loads no scripts: when the page adds the engine's loader to a game's frame, the
// stand-in plays the loader's part there (the engine's global in the frame's window, whose
// createPlayer makes elements of the frame's document) and answers the script's load or error.
let loaderOutcome: "load" | "error" = "load";
let frameWatch: MutationObserver | null = null;
function installEngine(outcome: "load" | "error" = "load") {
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

function shellWith(commands: NonNullable<Parameters<typeof installFakeShell>[0]>["commands"]) {
  return installFakeShell({ commands, services: { "window.setFullscreen": () => null } });
}

const GAME = { id: "abc", title: "Abc Game", slug: "abc", coverPath: null };

function renderPlayer(props: Partial<PlayerViewProps> = {}, recordPlay = vi.fn()) {
  const library = { recordPlay } as unknown as LibraryContextValue;
  const all: PlayerViewProps = {
    game: GAME,
    dir: "/games",
    volume: 0.75,
    muted: false,
    onSoundChange: vi.fn(),
    onExit: vi.fn(),
    ...props,
  };
  const view = render(
    <LocaleProvider>
      <TooltipProvider>
        <LibraryContext.Provider value={library}>
          <PlayerView {...all} />
        </LibraryContext.Provider>
      </TooltipProvider>
    </LocaleProvider>,
  );
  return { ...view, props: all, recordPlay };
}

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  resetEngineForTests();
  players.length = 0;
  refuseWithCrash = false;
});
afterEach(() => {
  frameWatch?.disconnect();
  frameWatch = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("engine realm", () => {
  it("opens a frame of the page's own origin and address with the configured loader in it, and disposes it", async () => {
    installEngine();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const realm = await openEngineRealm(host);
    const frame = host.querySelector("iframe")!;
    expect(realm.frame).toBe(frame);
    // Written by the page, not loaded (its address, the page's, is checked end to end).
    expect(frame.hasAttribute("src")).toBe(false);
    const script = frame.contentDocument!.head.querySelector("script")!;
    expect(script.src).toMatch(/\/ruffle\/ruffle\.js$/);
    expect(realm.window.RufflePlayer?.config).toMatchObject({
      publicPath: "/ruffle/",
      polyfills: false,
      autoplay: "on",
      unmuteOverlay: "hidden",
      splashScreen: false,
      contextMenu: "off",
      letterbox: "on",
      openUrlMode: "deny",
      showSwfDownload: false,
    });
    const player = realm.createPlayer();
    expect(player.ownerDocument).toBe(frame.contentDocument);
    expect(player.style.width).toBe("100%");
    realm.dispose();
    expect(player.isConnected).toBe(false);
    expect(frame.isConnected).toBe(false);
    host.remove();
  });

  it("asks the web process for a collection a second after the last game is left", async () => {
    installEngine();
    const collect = vi.fn();
    Object.defineProperty(window, "__tevrasolCollect", { value: collect, configurable: true });
    try {
      const host = document.createElement("div");
      document.body.appendChild(host);
      const first = await openEngineRealm(host);
      const second = await openEngineRealm(document.body.appendChild(document.createElement("div")));
      vi.useFakeTimers();
      first.dispose();
      vi.advanceTimersByTime(5000);
      expect(collect).not.toHaveBeenCalled();
      second.dispose();
      vi.advanceTimersByTime(999);
      expect(collect).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(collect).toHaveBeenCalledTimes(1);
    } finally {
      delete (window as { __tevrasolCollect?: unknown }).__tevrasolCollect;
    }
  });

  it("removes the frame when the loader fails, and the next realm tries again", async () => {
    installEngine("error");
    const host = document.createElement("div");
    document.body.appendChild(host);
    await expect(openEngineRealm(host)).rejects.toThrow("the SWF engine cannot be loaded");
    expect(host.querySelector("iframe")).toBeNull();
    installEngine("load");
    (await openEngineRealm(host)).dispose();
    expect(host.querySelectorAll("iframe")).toHaveLength(0);
    host.remove();
  });

  it("watchEnginePanic reports the crash panel once", async () => {
    const element = document.createElement("div");
    const root = element.attachShadow({ mode: "open" });
    const onPanic = vi.fn();
    watchEnginePanic(element, onPanic);
    const panel = document.createElement("div");
    panel.id = "panic";
    root.appendChild(panel);
    root.appendChild(document.createElement("span"));
    await Promise.resolve();
    expect(onPanic).toHaveBeenCalledTimes(1);
    expect(watchEnginePanic(document.createElement("div"), onPanic)).toBeTypeOf("function");
  });
});

describe("engine warm-up", () => {
  const movie = new Uint8Array([0x46, 0x57, 0x53, 10]).buffer;
  // The engine's file answers the smallest valid module; the warm-up movie answers its bytes.
  function serveEngine(movieStatus = 200) {
    const fetch = vi.fn(async (input: RequestInfo | URL) => {
      const url = String(input);
      if (url.endsWith(".wasm")) {
        return new Response(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]), {
          headers: { "Content-Type": "application/wasm" },
        });
      }
      if (url.endsWith("/engine-warm-up.swf")) return new Response(movieStatus === 200 ? movie : null, { status: movieStatus });
      return new Response(null, { status: 404 });
    });
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }
  const warmHost = () => document.querySelector<HTMLElement>("[data-slot=engine-warm-up]");
  afterEach(() => vi.unstubAllGlobals());

  it("runs a small movie muted in a frame nobody sees or reaches, then leaves it as a game is left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    serveEngine();
    installEngine();
    const warm = warmUpEngine();
    await vi.waitFor(() => expect(players).toHaveLength(1));
    const host = warmHost()!;
    expect(host.getAttribute("aria-hidden")).toBe("true");
    expect(host.inert).toBe(true);
    expect(host.style.opacity).toBe("0");
    expect(host.style.pointerEvents).toBe("none");
    const { api, element, frame } = players[0];
    expect(frame.parentElement).toBe(host);
    expect(frame.tabIndex).toBe(-1);
    expect(api.loads[0].swfFileName).toBe("engine-warm-up.swf");
    await vi.waitFor(() => expect(api.volume).toBe(0));
    expect(element.isConnected).toBe(true);
    await vi.advanceTimersByTimeAsync(WARM_UP_RUN_MS);
    await warm;
    expect(element.isConnected).toBe(false);
    expect(warmHost()).toBeNull();
    expect(document.querySelector("iframe")).toBeNull();
    // The compiled module stays for the games.
    expect(await compiledEngine()).toBeInstanceOf(WebAssembly.Module);
  });

  it("a game opened meanwhile ends the movie at once and plays; a warm-up with a game open compiles only", async () => {
    const fetch = serveEngine();
    installEngine();
    const warm = warmUpEngine();
    await vi.waitFor(() => expect(players).toHaveLength(1));
    const host = document.createElement("div");
    document.body.appendChild(host);
    const game = await openEngineRealm(host);
    expect(players[0].element.isConnected).toBe(false);
    expect(warmHost()).toBeNull();
    await warm;
    const player = game.createPlayer();
    expect(player.isConnected).toBe(true);
    expect(host.querySelectorAll("iframe")).toHaveLength(1);

    await warmUpEngine();
    expect(players).toHaveLength(2);
    expect(fetch.mock.calls.filter(([url]) => String(url).endsWith(".swf"))).toHaveLength(1);
    game.dispose();
    host.remove();
  });

  it("waits while the page is not shown; shown, it compiles at once and runs the movie after the delay", async () => {
    let state: DocumentVisibilityState = "hidden";
    const visibility = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fetch = serveEngine();
    installEngine();
    const cancel = scheduleEngineWarmUp(() => true, 2000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetch).not.toHaveBeenCalled();
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    expect(String(fetch.mock.calls[0][0])).toMatch(/\.wasm$/);
    await vi.advanceTimersByTimeAsync(1900);
    expect(players).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    await vi.waitFor(() => expect(players).toHaveLength(1));
    cancel();
    visibility.mockRestore();
  });

  it("right after start, the movie waits for the splash to go; the module does not", async () => {
    vi.spyOn(performance, "now").mockReturnValue(100);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fetch = serveEngine();
    installEngine();
    const cancel = scheduleEngineWarmUp(() => true, 0);
    // (vi.waitFor would move the fake clock on.)
    await compiledEngine();
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(SPLASH_MIN_MS - 100 - 1);
    expect(players).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(players).toHaveLength(1));
    cancel();
  });

  it("a likely start warms at once, also in a hidden page; the movie runs once", async () => {
    const visibility = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => "hidden");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fetch = serveEngine();
    installEngine();
    const cancel = scheduleEngineWarmUp(() => true, 2000);
    expectEngineStart();
    await vi.waitFor(() => expect(players).toHaveLength(1));
    expect(players[0].api.loads[0].swfFileName).toBe("engine-warm-up.swf");
    await vi.advanceTimersByTimeAsync(WARM_UP_RUN_MS);
    await vi.waitFor(() => expect(warmHost()).toBeNull());

    visibility.mockImplementation(() => "visible");
    document.dispatchEvent(new Event("visibilitychange"));
    expectEngineStart();
    await vi.advanceTimersByTimeAsync(5000);
    expect(players).toHaveLength(1);
    expect(fetch.mock.calls.map(([url]) => String(url).split(".").pop())).toEqual(["wasm", "swf"]);
    cancel();
    visibility.mockRestore();
  });

  it("compiles only when told no movie; a movie that cannot be fetched leaves nothing behind", async () => {
    const fetch = serveEngine(404);
    installEngine();
    await warmUpEngine(() => false);
    expect(fetch.mock.calls.map(([url]) => String(url).split(".").pop())).toEqual(["wasm"]);
    expect(document.querySelector("iframe")).toBeNull();
    await expect(warmUpEngine()).rejects.toThrow("404");
    expect(warmHost()).toBeNull();
    expect(document.querySelector("iframe")).toBeNull();
    expect(await compiledEngine()).toBeInstanceOf(WebAssembly.Module);
  });
});

describe("PlayerView", () => {
  it("reads the game, hands the bytes to the engine as <id>.swf and plays at the effective volume", async () => {
    const bytes = new Uint8Array([0x46, 0x57, 0x53]).buffer;
    const shell = shellWith({ library_read: () => bytes });
    installEngine();
    renderPlayer({ muted: true });
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    expect(shell.invoke).toHaveBeenCalledWith("library_read", { dir: "/games", id: "abc" });
    expect(players).toHaveLength(1);
    expect(players[0].api.loads[0]).toEqual({ data: bytes, swfFileName: "abc.swf" });
    expect(players[0].api.volume).toBe(0);
    expect(screen.getByRole("button", { name: "Unmute" })).toBeInTheDocument();
    expect(screen.queryByText("Loading game...")).not.toBeInTheDocument();
  });

  it("shows the error overlay when the read fails, and Try again reloads", async () => {
    let fail = true;
    shellWith({
      library_read: () => {
        if (fail) throw "not-found";
        return new ArrayBuffer(4);
      },
    });
    installEngine();
    renderPlayer();
    const retry = await screen.findByRole("button", { name: "Try again" });
    expect(screen.getByRole("button", { name: "Restart" })).toBeDisabled();
    fail = false;
    fireEvent.click(retry);
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    expect(document.querySelectorAll("[data-slot=player-area] iframe")).toHaveLength(1);
  });

  it("shows the error overlay, and logs nothing, when the engine crashes while refusing the movie", async () => {
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    refuseWithCrash = true;
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      renderPlayer();
      await screen.findByRole("button", { name: "Try again" });
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
      expect(players[0].element.isConnected).toBe(false);
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("records the last-played time at once and play time in 30 s stretches", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    const { unmount, recordPlay } = renderPlayer();
    expect(recordPlay).toHaveBeenCalledWith("abc", 0);
    act(() => vi.advanceTimersByTime(65_000));
    unmount();
    expect(recordPlay.mock.calls.map((c) => c[1])).toEqual([0, 30, 30, 5]);
  });

  it("Pause suspends the engine and Resume resumes it; the menu follows the engine's real state", async () => {
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    renderPlayer();
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    const api = players[0].api;
    const area = document.querySelector("[data-slot=player-area]")!;
    const menuItem = async (name: string) => {
      fireEvent.contextMenu(area, { clientX: 10, clientY: 10 });
      return screen.findByRole("menuitem", { name });
    };

    fireEvent.click(await menuItem("Pause"));
    expect(api.isPlaying).toBe(false);
    fireEvent.click(await menuItem("Resume"));
    expect(api.isPlaying).toBe(true);
    // Resumed by the engine's own play button: the next menu offers Pause again.
    fireEvent.click(await menuItem("Pause"));
    api.resume();
    fireEvent.click(players[0].element);
    await Promise.resolve();
    expect(await menuItem("Pause")).toBeInTheDocument();
  });

  it("pauses while the window is hidden and resumes on show, unless the user had paused", async () => {
    const shell = shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    renderPlayer();
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("window-shown", expect.any(Function)));
    const api = players[0].api;

    act(() => shell.emit("window-hidden", null));
    expect(api.isPlaying).toBe(false);
    act(() => shell.emit("window-shown", null));
    expect(api.isPlaying).toBe(true);

    // The engine stopped itself first (the page went hidden): still resumed on show.
    api.suspend();
    act(() => shell.emit("window-hidden", null));
    act(() => shell.emit("window-shown", null));
    expect(api.isPlaying).toBe(true);

    fireEvent.contextMenu(document.querySelector("[data-slot=player-area]")!, { clientX: 5, clientY: 5 });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Pause" }));
    act(() => shell.emit("window-hidden", null));
    act(() => shell.emit("window-shown", null));
    expect(api.isPlaying).toBe(false);
  });

  it("keys and right-clicks inside the game's frame reach the view: F11, Escape, the menu at the pointer", async () => {
    const shell = shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    renderPlayer();
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    const { frame } = players[0];
    const frameWindow = frame.contentWindow as EngineWindow;
    fireEvent.keyDown(frameWindow, { key: "F11" });
    expect(screen.queryByRole("button", { name: "Back" })).not.toBeInTheDocument();
    fireEvent.keyDown(frameWindow, { key: "Escape" });
    expect(screen.getByRole("button", { name: "Back" })).toBeInTheDocument();
    const click = new frameWindow.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 7, clientY: 9 });
    players[0].element.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(await screen.findByRole("menuitem", { name: "Pause" })).toBeInTheDocument();
    const fullscreenCalls = shell.service.mock.calls.filter((c) => c[0] === "window.setFullscreen").map((c) => c[1]);
    expect(fullscreenCalls).toEqual([{ fullscreen: true }, { fullscreen: false }]);
  });

  it("leaving the game removes its player and its frame", async () => {
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    const { unmount } = renderPlayer();
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    const { element, frame } = players[0];
    unmount();
    expect(element.isConnected).toBe(false);
    expect(frame.isConnected).toBe(false);
  });

  it("sound button and F11", async () => {
    const shell = shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    const { props, unmount } = renderPlayer({ volume: 0.6 });
    fireEvent.click(screen.getByRole("button", { name: "Mute (60%)" }));
    expect(props.onSoundChange).toHaveBeenCalledWith({ playerMuted: true });
    fireEvent.keyDown(window, { key: "F11" });
    expect(screen.queryByRole("button", { name: "Back" })).not.toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("button", { name: "Back" })).toBeInTheDocument();
    unmount();
    const fullscreenCalls = shell.service.mock.calls.filter((c) => c[0] === "window.setFullscreen").map((c) => c[1]);
    expect(fullscreenCalls).toEqual([{ fullscreen: true }, { fullscreen: false }, { fullscreen: false }]);
  });
});
