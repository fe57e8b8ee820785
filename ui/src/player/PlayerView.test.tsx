import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { installFakeShell } from "@/test/fake-shell";
import { loadSwfEngine, resetEngineForTests, watchEnginePanic, type EngineApi } from "./engine";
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
      const panel = document.createElement("div");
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
const players: { element: HTMLElement; api: FakeApi }[] = [];
function installEngine() {
  window.RufflePlayer = {
    newest: () => ({
      createPlayer() {
        const element = document.createElement("div") as unknown as HTMLElement & { ruffle(): FakeApi };
        element.attachShadow({ mode: "open" });
        const api = new FakeApi(element);
        element.ruffle = () => api;
        players.push({ element, api });
        return element as never;
      },
    }),
  };
}

// jsdom does not fetch scripts: answer the loader's load (or error) ourselves.
function scriptOutcome(outcome: "load" | "error") {
  const append = document.head.appendChild.bind(document.head);
  return vi.spyOn(document.head, "appendChild").mockImplementation(<T extends Node>(node: T): T => {
    const result = append(node);
    if (node instanceof HTMLScriptElement) queueMicrotask(() => node.dispatchEvent(new Event(outcome)));
    return result;
  });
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
  document.head.querySelectorAll("script").forEach((s) => s.remove());
  delete window.RufflePlayer;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loadSwfEngine", () => {
  it("configures the engine, loads the loader once, and tries again after a failure", async () => {
    const failing = scriptOutcome("error");
    await expect(loadSwfEngine()).rejects.toThrow();
    failing.mockRestore();
    scriptOutcome("load");
    await loadSwfEngine();
    await loadSwfEngine();
    const scripts = [...document.head.querySelectorAll("script")];
    expect(scripts).toHaveLength(2);
    expect(scripts[1].src).toMatch(/\/ruffle\/ruffle\.js$/);
    expect(window.RufflePlayer?.config).toMatchObject({
      publicPath: "/ruffle/",
      autoplay: "on",
      unmuteOverlay: "hidden",
      splashScreen: false,
      contextMenu: "off",
      letterbox: "on",
      openUrlMode: "deny",
      showSwfDownload: false,
    });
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

describe("PlayerView", () => {
  it("reads the game, hands the bytes to the engine as <id>.swf and plays at the effective volume", async () => {
    const bytes = new Uint8Array([0x46, 0x57, 0x53]).buffer;
    const shell = shellWith({ library_read: () => bytes });
    installEngine();
    scriptOutcome("load");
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
    scriptOutcome("load");
    renderPlayer();
    const retry = await screen.findByRole("button", { name: "Try again" });
    expect(screen.getByRole("button", { name: "Restart" })).toBeDisabled();
    fail = false;
    fireEvent.click(retry);
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toBeEnabled());
    expect(document.head.querySelectorAll("script")).toHaveLength(1);
  });

  it("shows the error overlay, and logs nothing, when the engine crashes while refusing the movie", async () => {
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    scriptOutcome("load");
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
    scriptOutcome("load");
    const { unmount, recordPlay } = renderPlayer();
    expect(recordPlay).toHaveBeenCalledWith("abc", 0);
    act(() => vi.advanceTimersByTime(65_000));
    unmount();
    expect(recordPlay.mock.calls.map((c) => c[1])).toEqual([0, 30, 30, 5]);
  });

  it("Pause suspends the engine and Resume resumes it; the menu follows the engine's real state", async () => {
    shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    scriptOutcome("load");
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
    scriptOutcome("load");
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

  it("sound button and F11", async () => {
    const shell = shellWith({ library_read: () => new ArrayBuffer(4) });
    installEngine();
    scriptOutcome("load");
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
