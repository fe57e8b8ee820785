import { afterEach, describe, expect, it, vi } from "vitest";
import { SPLASH_MIN_MS } from "@/lib/splash";
import { freshEngineEachTest, installEngine, players } from "@/test/fake-engine";
import {
  compiledEngine,
  expectEngineStart,
  openEngineRealm,
  scheduleEngineWarmUp,
  warmUpEngine,
  WARM_UP_RUN_MS,
} from "./engine";

freshEngineEachTest();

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
