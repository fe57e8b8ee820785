import { describe, expect, it, vi } from "vitest";
import { freshEngineEachTest, installEngine } from "@/test/fake-engine";
import { openEngineRealm, watchEnginePanic } from "./engine";

freshEngineEachTest();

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
