import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetStoresForTests } from "@/lib/store";
import { installFakeShell, type FakeShell } from "@/test/fake-shell";
import { AppRoot } from "./AppRoot";
import { WINDOW_GLYPHS } from "./TitleBar";

vi.mock("canvas-confetti", () => ({ default: { create: vi.fn(() => Object.assign(vi.fn(() => Promise.resolve()), { reset: vi.fn() })) } }));

const shellServices = {
  "app.version": () => "0.2.0",
  "window.isMaximized": () => false,
  "path.baseDir": () => "/home/ada/Documents",
  "path.join": ({ paths }: Record<string, unknown>) => (paths as string[]).join("/"),
  "log.write": () => null,
};

function shell(settings?: Record<string, unknown>, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    stores: settings ? { "settings.json": settings } : {},
    services: { ...shellServices, ...extra },
  });
}

const setOps = (s: FakeShell) =>
  s.calls.filter(([, op]) => op === "store.set").map(([, , a]) => [a?.key, a?.value]);

beforeEach(() => {
  resetStoresForTests();
  localStorage.setItem("tevrasol:locale", "en");
  document.cookie = "sidebar_state=; max-age=0; path=/";
});
afterEach(() => vi.restoreAllMocks());

describe("AppRoot", () => {
  it("an unreadable settings store starts the wizard with the defaults", async () => {
    shell(undefined, {
      "store.load": () => {
        throw "unreadable";
      },
      // without a version nothing is marked seen, so no save meets the broken store
      "app.version": () => null,
    });
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: "Welcome to Tevrasol" })).toBeInTheDocument();
    // minimal title bar: no menus, but feedback and window buttons
    expect(screen.queryByRole("menubar")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send feedback" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
  });

  it("finishing the wizard stores setup, the folder and the running version, then shows the frame", async () => {
    const s = shell();
    const user = userEvent.setup();
    render(<AppRoot />);
    await user.click(await screen.findByRole("button", { name: /Next/ }));
    await waitFor(() => expect(screen.getByRole("textbox").textContent).toBe("/home/ada/Documents/Tevrasol"));
    await user.click(screen.getByRole("button", { name: /Next/ }));
    await user.click(await screen.findByRole("button", { name: "Let's go!" }));
    expect(await screen.findByRole("menubar")).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "Library" })).toHaveAttribute("aria-current", "page");
    await waitFor(() =>
      expect(setOps(s)).toEqual([
        // a new installation marks its version seen at once, so it never shows what's new
        ["lastSeenVersion", "0.2.0"],
        ["setupComplete", true],
        ["libraryDir", "/home/ada/Documents/Tevrasol"],
        ["lastSeenVersion", "0.2.0"],
      ]),
    );
  });

  it("Ctrl+B toggles the sidebar even during setup, stores it and writes the cookie", async () => {
    const s = shell();
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Welcome to Tevrasol" });
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    const sidebarOps = () => setOps(s).filter(([key]) => key === "sidebarOpen");
    await waitFor(() => expect(sidebarOps()).toEqual([["sidebarOpen", false]]));
    expect(document.cookie).toContain("sidebar_state=false");
    fireEvent.keyDown(window, { key: "b", metaKey: true });
    await waitFor(() => expect(sidebarOps()).toEqual([["sidebarOpen", false], ["sidebarOpen", true]]));
  });

  it("About asks the version each time it opens", async () => {
    shell({ setupComplete: true, libraryDir: "/g", lastSeenVersion: "0.2.0" });
    const user = userEvent.setup();
    render(<AppRoot />);
    await user.click(await screen.findByRole("menuitem", { name: "Help" }));
    await user.click(await screen.findByRole("menuitem", { name: "About Tevrasol" }));
    const dialog = await screen.findByRole("dialog");
    expect(await screen.findByText("Version 0.2.0")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("Classic Flash games, right on your desktop.");
  });
});

describe("title bar shortcuts", () => {
  async function renderApp() {
    shell({ setupComplete: true, libraryDir: "/g", lastSeenVersion: "0.2.0" });
    render(<AppRoot />);
    await screen.findByRole("menubar");
  }
  const current = () => document.querySelector("main")?.getAttribute("data-screen");

  it.each([
    [{ key: "2", ctrlKey: true }, "catalog"],
    [{ key: ",", ctrlKey: true }, "settings"],
    [{ key: "2", ctrlKey: true, altKey: true }, "library"],
    [{ key: "2" }, "library"],
    [{ key: "@", ctrlKey: true, shiftKey: true }, "library"],
  ])("%j leads to %s", async (keys, screenName) => {
    await renderApp();
    const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(current()).toBe(screenName);
    expect(event.defaultPrevented).toBe(screenName !== "library");
  });

  it("Ctrl+Shift+O and Ctrl+Alt+1 are not shortcuts", async () => {
    await renderApp();
    for (const keys of [
      { key: "O", ctrlKey: true, shiftKey: true },
      { key: "1", ctrlKey: true, altKey: true },
    ]) {
      const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
      window.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    }
  });

  it("Ctrl+1 during setup does nothing", async () => {
    shell();
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Welcome to Tevrasol" });
    const event = new KeyboardEvent("keydown", { key: "1", ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("window buttons", () => {
  it("call the window service, and the middle one follows the maximize state", async () => {
    let maximized = true;
    const s = shell(
      { setupComplete: true, libraryDir: "/g", lastSeenVersion: "0.2.0" },
      {
        "window.isMaximized": () => maximized,
        "window.minimize": () => null,
        "window.toggleMaximize": () => {
          maximized = !maximized;
          return null;
        },
        "window.close": () => null,
      },
    );
    const user = userEvent.setup();
    render(<AppRoot />);
    const restore = await screen.findByRole("button", { name: "Restore" });
    expect(restore.querySelector("path")).toHaveAttribute("d", WINDOW_GLYPHS.restore);
    await user.click(restore);
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(s.calls.map(([, op]) => op).filter((op) => /^window\.(min|toggle|close)/.test(op))).toEqual([
      "window.toggleMaximize",
      "window.minimize",
      "window.close",
    ]);
  });

  it("outside the shell they do nothing and the middle one shows Maximize", async () => {
    localStorage.setItem("tevrasol:settings", JSON.stringify({ setupComplete: true, libraryDir: "x" }));
    render(<AppRoot />);
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeInTheDocument();
  });
});
