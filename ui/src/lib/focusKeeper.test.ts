import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { installFocusKeeper } from "./focusKeeper";

let stop: () => void;

beforeEach(() => {
  document.body.innerHTML = `
    <button id="help">Help</button>
    <main>
      <button id="first">First</button>
      <div id="grid">
        <article data-focus-item><button id="star-a">Star</button><button id="play-a" data-focus-key="play:a">Play</button></article>
        <article data-focus-item><button id="star-b">Star</button><button id="play-b" data-focus-key="play:b">Play</button></article>
        <article data-focus-item><button id="star-c">Star</button><button id="play-c" data-focus-key="play:c">Play</button></article>
      </div>
    </main>`;
  stop = installFocusKeeper(document);
});

afterEach(() => stop());

const el = (id: string) => document.getElementById(id)!;
const focused = () => document.activeElement?.id ?? null;

function popup(id: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = `<button id="${id}">${id}</button>`;
  document.body.appendChild(box);
  return box;
}

describe("focus keeper", () => {
  it("takes the focus back to the newest control still there when a dialog and its opener went", async () => {
    el("help").focus();
    const menu = popup("about-item");
    el("about-item").focus();
    const dialog = popup("dialog-close");
    el("dialog-close").focus();
    menu.remove();
    dialog.remove();
    await waitFor(() => expect(focused()).toBe("help"));
  });

  it("gives the focus to the control that took the place of the focused one (same key)", async () => {
    el("play-b").focus();
    const fresh = document.createElement("button");
    fresh.id = "cancel-b";
    fresh.dataset.focusKey = "play:b";
    el("play-b").replaceWith(fresh);
    await waitFor(() => expect(focused()).toBe("cancel-b"));
  });

  it.each([
    ["a removed card's next card", "play-b", "play-c"],
    ["the last card's previous card", "play-c", "play-b"],
  ])("after a removal: %s", async (_, removed, next) => {
    el(removed).focus();
    el(removed).closest("article")!.remove();
    await waitFor(() => expect(focused()).toBe(next));
  });

  it("falls back to the main content's first control when nothing of the way is left", async () => {
    const wizard = popup("lets-go");
    el("lets-go").focus();
    wizard.remove();
    await waitFor(() => expect(focused()).toBe("first"));
  });

  it("stays in the main content when the screen under the focus changed", async () => {
    el("help").focus();
    el("play-a").focus();
    el("grid").remove();
    await waitFor(() => expect(focused()).toBe("first"));
  });

  it("leaves a deliberate blur alone: the control is still there", async () => {
    el("play-a").focus();
    el("play-a").blur();
    document.body.appendChild(document.createElement("span"));
    await new Promise((resolve) => setTimeout(resolve, 120));
    expect(document.activeElement).toBe(document.body);
  });
});

describe("popup hiding", () => {
  it("makes what a modal popup hid inert, and only that, until the popup goes", async () => {
    const root = el("grid");
    const other = el("help");
    other.inert = true;
    root.setAttribute("data-aria-hidden", "true");
    other.setAttribute("data-aria-hidden", "true");
    await waitFor(() => expect(root.inert).toBe(true));
    root.removeAttribute("data-aria-hidden");
    other.removeAttribute("data-aria-hidden");
    await waitFor(() => expect(root.inert).toBe(false));
    expect(other.inert).toBe(true);
  });
});
