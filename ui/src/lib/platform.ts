// Small operations on the shell's platform services that every part of the UI shares.
import { inDesktopShell, service } from "./bridge";
import { SITE_ROOT, localePrefix } from "./site";

export type LogLevel = "error" | "warn" | "info";

/**
 * The frame of logToNative's caller in a stack taken inside `callerLocation`. V8 starts the
 * stack with the error's own line ("Error"); JavaScriptCore, the web view's engine, lists the
 * frames only ("name@url:line:column").
 */
export function callerLocationFrom(stack: string | undefined): string | undefined {
  const lines = (stack ?? "").split("\n").map((text) => text.trim()).filter((text) => text.length > 0);
  const first = lines[0] ?? "";
  const frames = /^Error\b/.test(first) && !first.includes("@") ? lines.slice(1) : lines;
  // [0] callerLocation, [1] logToNative, [2] its caller
  return frames[2]?.replace(/^at\s+/, "");
}

function callerLocation(): string | undefined {
  return callerLocationFrom(new Error().stack);
}

/** Writes one line into the program's log. */
export function logToNative(level: LogLevel, message: string): Promise<unknown> {
  const location = callerLocation();
  return service("log.write", location ? { level, message, location } : { level, message });
}

export function describeError(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** Inside the shell, uncaught errors and unhandled rejections go to the program's log. */
export function installErrorLogging(): void {
  if (!inDesktopShell()) return;
  window.addEventListener("error", (event) => {
    const text = event.error != null ? describeError(event.error) : String(event.message);
    logToNative("error", `window error: ${text}`).catch(() => {});
  });
  window.addEventListener("unhandledrejection", (event) => {
    logToNative("error", `unhandled rejection: ${describeError(event.reason)}`).catch(() => {});
  });
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return !target.readOnly;
  if (target instanceof HTMLInputElement) {
    return !target.readOnly && !["button", "checkbox", "radio"].includes(target.type);
  }
  return false;
}

/** The web view's own menu shows only on editable fields. */
export function blockContextMenu(doc: Document = document): void {
  doc.addEventListener("contextmenu", (event) => {
    if (!isEditable(event.target)) event.preventDefault();
  });
}

/**
 * Whether the page runs on Windows, where texts name the system ("Start with Windows");
 * elsewhere they use words that hold on any desktop ("when you sign in").
 */
export function runsOnWindows(): boolean {
  return typeof navigator !== "undefined" && /\bWindows\b/.test(navigator.userAgent ?? "");
}

/** The running program's version, or null (always null outside the desktop shell). */
export async function appVersion(): Promise<string | null> {
  try {
    const version = await service<string>("app.version");
    return typeof version === "string" ? version : null;
  } catch {
    return null;
  }
}

export function openExternal(url: string): void {
  if (!inDesktopShell()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  service("opener.openUrl", { url }).catch((error: unknown) => {
    console.error("openUrl failed", url, error);
  });
}

export function feedbackUrl(locale: string, version: string | null, game?: string | null): string {
  const query = new URLSearchParams();
  query.set("source", "desktop");
  if (version) query.set("version", version);
  if (game) query.set("game", game);
  return `${SITE_ROOT}${localePrefix(locale)}feedback?${query.toString()}`;
}

export async function openFeedback(locale: string, game?: string | null): Promise<void> {
  openExternal(feedbackUrl(locale, await appVersion(), game));
}

export function sitePage(locale: string, page: "" | "privacy" | "terms"): string {
  return page === "" ? SITE_ROOT : `${SITE_ROOT}${localePrefix(locale)}${page}`;
}

function windowCall(operation: string, args?: Record<string, unknown>): Promise<void> {
  if (!inDesktopShell()) return Promise.resolve();
  return service(operation, args).then(() => undefined);
}

export const windowControls = {
  minimize: () => windowCall("window.minimize"),
  toggleMaximize: () => windowCall("window.toggleMaximize"),
  close: () => windowCall("window.close"),
  startDragging: () => windowCall("window.startDragging"),
  setFullscreen: (fullscreen: boolean) => windowCall("window.setFullscreen", { fullscreen }),
  async isMaximized(): Promise<boolean> {
    if (!inDesktopShell()) return false;
    return (await service<boolean>("window.isMaximized")) === true;
  },
  /** Calls back after every resize of the window; answers the unsubscribe function. */
  async onResized(callback: () => void): Promise<() => void> {
    if (!inDesktopShell()) return () => {};
    window.addEventListener("resize", callback);
    return () => window.removeEventListener("resize", callback);
  },
};
