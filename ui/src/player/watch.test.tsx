import { render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import { installFakeShell } from "@/test/fake-shell";

vi.mock("sonner", async (original) => ({
  ...(await original<typeof import("sonner")>()),
  toast: { error: vi.fn() },
}));

const failure = vi.mocked(toast.error);
const wrapper = ({ children }: { children: ReactNode }) => <LocaleProvider>{children}</LocaleProvider>;

// The page asks how the last game ended once per load: each test loads the module anew.
const load = async () => {
  vi.resetModules();
  return import("./watch");
};

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  failure.mockClear();
});

afterEach(() => {
  delete window.__TEVRASOL__;
  localStorage.clear();
});

describe("useGameWatch", () => {
  it("watches while the game is open, with the dialog's texts naming it, and stops when it closes", async () => {
    const { useGameWatch } = await load();
    const shell = installFakeShell();
    const { unmount } = renderHook(() => useGameWatch("Abc Game"), { wrapper });
    expect(shell.service).toHaveBeenCalledWith("webview.watch", {
      label: "Abc Game",
      texts: {
        title: "The game isn't responding",
        message: "Abc Game has stopped responding. You can wait for it, or leave the game.",
        wait: "Wait",
        leave: "Leave game",
      },
    });
    const ops = () => shell.service.mock.calls.map(([op]) => op);
    expect(ops()).not.toContain("webview.unwatch");
    unmount();
    expect(ops().at(-1)).toBe("webview.unwatch");
  });

  it("asks nothing outside the desktop shell", async () => {
    // A call would reject without the bridge, which fails the run as an unhandled rejection.
    const { useGameWatch, GameEndNotice } = await load();
    const { unmount } = renderHook(() => useGameWatch("Abc Game"), { wrapper });
    render(<GameEndNotice />, { wrapper });
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failure).not.toHaveBeenCalled();
  });
});

describe("GameEndNotice", () => {
  it.each([
    ["unresponsive", "Frozen Loop stopped responding and was closed."],
    ["memory", "Frozen Loop used too much memory and was closed."],
    ["crash", "Frozen Loop stopped working and was closed."],
  ])("names the game the shell ended (%s) once, until the user closes it", async (reason, text) => {
    const { GameEndNotice } = await load();
    const shell = installFakeShell({ services: { "webview.lastEnd": () => ({ reason, label: "Frozen Loop" }) } });
    const first = render(<GameEndNotice />, { wrapper });
    await waitFor(() => expect(failure).toHaveBeenCalledTimes(1));
    expect(failure).toHaveBeenCalledWith(text, { duration: Infinity, closeButton: true });
    // Shown again (a remount) it neither asks again nor repeats the message.
    first.unmount();
    render(<GameEndNotice />, { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.service.mock.calls.filter(([op]) => op === "webview.lastEnd")).toHaveLength(1);
  });

  it.each([[null], [{ reason: "other", label: "Frozen Loop" }], [{ reason: "toString", label: "x" }]])(
    "says nothing when nothing it knows ended (%j)",
    async (end) => {
      const { GameEndNotice } = await load();
      const shell = installFakeShell({ services: { "webview.lastEnd": () => end } });
      render(<GameEndNotice />, { wrapper });
      await waitFor(() => expect(shell.service.mock.calls.map(([op]) => op)).toContain("webview.lastEnd"));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(failure).not.toHaveBeenCalled();
    },
  );
});
