import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hideSplash } from "./splash";

function addSplash(): HTMLElement {
  document.body.insertAdjacentHTML("afterbegin", '<div id="splash"><div class="slide"><span></span></div></div>');
  return document.getElementById("splash")!;
}

function endTransition(el: Element) {
  el.dispatchEvent(new Event("transitionend", { bubbles: true }));
}

describe("hideSplash", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.getElementById("splash")?.remove();
  });

  it.each([
    [200, 500],
    [699, 1],
    [2000, 0],
  ])("settings read at %i ms: starts fading %i ms later", (elapsed, wait) => {
    vi.spyOn(performance, "now").mockReturnValue(elapsed);
    const splash = addSplash();
    hideSplash();
    if (wait > 0) {
      vi.advanceTimersByTime(wait - 1);
      expect(splash.classList.contains("is-hidden")).toBe(false);
    }
    vi.advanceTimersByTime(1);
    expect(splash.classList.contains("is-hidden")).toBe(true);
    expect(document.getElementById("splash")).not.toBeNull();
    endTransition(splash.querySelector("span")!);
    expect(document.getElementById("splash")).not.toBeNull();
    endTransition(splash);
    expect(document.getElementById("splash")).toBeNull();
  });

  it("called twice removes the splash once; after removal it does nothing", () => {
    vi.spyOn(performance, "now").mockReturnValue(0);
    const splash = addSplash();
    const remove = vi.spyOn(splash, "remove");
    hideSplash();
    hideSplash();
    vi.advanceTimersByTime(700);
    endTransition(splash);
    endTransition(splash);
    expect(remove).toHaveBeenCalledTimes(1);
    expect(() => hideSplash()).not.toThrow();
    expect(vi.getTimerCount()).toBe(0);
  });
});
