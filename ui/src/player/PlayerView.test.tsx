import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { fakeEngine, freshEngineEachTest, installEngine, players } from "@/test/fake-engine";
import { installFakeShell } from "@/test/fake-shell";
import type { EngineWindow } from "./engine";
import { PlayerView, type PlayerViewProps } from "./PlayerView";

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

freshEngineEachTest();
beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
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
    fakeEngine.refuseWithCrash = true;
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
