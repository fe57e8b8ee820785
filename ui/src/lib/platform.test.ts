import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "@/test/fake-shell";
import { SITE_ROOT } from "./site";
import {
  blockContextMenu,
  callerLocationFrom,
  installErrorLogging,
  logToNative,
  openExternal,
  openFeedback,
  windowControls,
} from "./platform";

afterEach(() => vi.restoreAllMocks());

describe("openFeedback", () => {
  it.each([
    ["en", "0.2.0", undefined, "feedback?source=desktop&version=0.2.0"],
    ["tr", null, "abc", "tr/feedback?source=desktop&game=abc"],
    ["en", "0.2.0", "a b&c", "feedback?source=desktop&version=0.2.0&game=a+b%26c"],
  ])("locale %s, version %s, game %s", async (locale, version, game, page) => {
    const shell = installFakeShell({
      services: {
        "app.version": () => {
          if (version === null) throw "no version";
          return version;
        },
        "opener.openUrl": () => null,
      },
    });
    await openFeedback(locale, game);
    await Promise.resolve();
    expect(shell.service).toHaveBeenLastCalledWith("opener.openUrl", { url: `${SITE_ROOT}${page}` });
  });

  it("outside the shell opens a new tab without a version", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openFeedback("en");
    expect(open).toHaveBeenCalledWith(`${SITE_ROOT}feedback?source=desktop`, "_blank", "noopener,noreferrer");
  });
});

it("a refused openUrl is written to the console only", async () => {
  installFakeShell({
    services: {
      "opener.openUrl": () => {
        throw "not allowed";
      },
    },
  });
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  openExternal("https://elsewhere.example/");
  await vi.waitFor(() => expect(error).toHaveBeenCalledWith("openUrl failed", "https://elsewhere.example/", "not allowed"));
});

describe("windowControls outside the shell", () => {
  it("does nothing, is never maximized and its resize subscription is a no-op", async () => {
    await expect(windowControls.minimize()).resolves.toBeUndefined();
    expect(await windowControls.isMaximized()).toBe(false);
    const stop = await windowControls.onResized(() => {});
    expect(stop).not.toThrow();
  });
});

describe("blockContextMenu", () => {
  blockContextMenu(document);
  it.each([
    ['<input type="text">', false],
    ['<input type="text" readonly>', true],
    ['<input type="checkbox">', true],
    ['<input type="button">', true],
    ["<textarea></textarea>", false],
    ["<textarea readonly></textarea>", true],
    ['<div contenteditable="true">x</div>', false],
    ["<button>b</button>", true],
    ["<p>text</p>", true],
  ])("%s: menu blocked %s", (html, blocked) => {
    document.body.innerHTML = html;
    const target = document.body.firstElementChild as HTMLElement;
    if (html.includes("contenteditable")) Object.defineProperty(target, "isContentEditable", { value: true });
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(blocked);
  });
});

describe("installErrorLogging", () => {
  it("inside the shell logs uncaught errors and unhandled rejections at level error", async () => {
    const shell = installFakeShell({ services: { "log.write": () => null } });
    installErrorLogging();
    window.dispatchEvent(new ErrorEvent("error", { error: new TypeError("x is undefined"), message: "ignored" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "busy";
    window.dispatchEvent(rejection);
    const lines = shell.calls.filter(([, op]) => op === "log.write").map(([, , a]) => [a?.level, a?.message]);
    expect(lines).toEqual([
      ["error", "window error: TypeError: x is undefined"],
      ["error", "window error: Script error."],
      ["error", "unhandled rejection: busy"],
    ]);
  });
});

describe("logToNative", () => {
  it.each([
    [
      "V8",
      "Error\n    at callerLocation (app.js:1:10)\n    at logToNative (app.js:2:10)\n    at saveGame (app.js:3:10)\n    at run (app.js:4:10)",
      "saveGame (app.js:3:10)",
    ],
    [
      "JavaScriptCore",
      "callerLocation@app://localhost/app.js:1:10\nlogToNative@app://localhost/app.js:2:10\nsaveGame@app://localhost/app.js:3:10\nglobal code@app://localhost/app.js:4:10",
      "saveGame@app://localhost/app.js:3:10",
    ],
    ["a stack too short", "callerLocation@app.js:1:1\nlogToNative@app.js:2:1", undefined],
    ["no stack", undefined, undefined],
  ])("names its caller's frame in a %s stack", (_engine, stack, location) => {
    expect(callerLocationFrom(stack)).toBe(location);
  });

  it("sends the level, the message and the calling frame", async () => {
    const shell = installFakeShell({ services: { "log.write": () => null } });
    function reportFromHere() {
      return logToNative("info", "hello");
    }
    await reportFromHere();
    const [, , args] = shell.calls.find(([, op]) => op === "log.write")!;
    expect(args).toMatchObject({ level: "info", message: "hello" });
    expect(String(args?.location)).toContain("reportFromHere");
  });
});
