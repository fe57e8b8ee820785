// The shell's watch over the web process while a game runs: a game that stops the page gets a
// native dialog (the page cannot draw one then) that offers to wait or to leave the game, and a
// game that takes too much memory is ended. Either way the web process is ended and the page
// loads again on the library, where it says which game was closed and why.
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { useTranslations } from "use-intl";
import { inDesktopShell, service } from "@/lib/bridge";

/** How the shell says a watched game ended: its reason and the title the page gave it. */
export interface WatchEnd {
  reason: "unresponsive" | "memory" | "crash";
  label: string;
}

const ENDED = { unresponsive: "endedFrozen", memory: "endedMemory", crash: "endedCrash" } as const;

/** Watches the web process while the game titled `title` is open. */
export function useGameWatch(title: string): void {
  const t = useTranslations("Player");
  // The dialog's texts follow the language; a new call only replaces them.
  useEffect(() => {
    if (!inDesktopShell()) return;
    void service("webview.watch", {
      label: title,
      texts: { title: t("frozenTitle"), message: t("frozenMessage", { title }), wait: t("wait"), leave: t("leave") },
    });
  }, [title, t]);
  useEffect(() => {
    if (!inDesktopShell()) return;
    return () => void service("webview.unwatch");
  }, []);
}

// The shell answers how the last watched game ended once; the page asks once per load.
let lastEnd: Promise<WatchEnd | null> | null = null;

/** Says, once the page has loaded again, which game the shell ended and why. */
export function GameEndNotice() {
  const t = useTranslations("Player");
  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    if (!inDesktopShell()) return;
    let alive = true;
    lastEnd ??= service<WatchEnd | null>("webview.lastEnd");
    void lastEnd.then((end) => {
      if (!alive || !end || !Object.hasOwn(ENDED, end.reason)) return;
      lastEnd = Promise.resolve(null);
      toast.error(tRef.current(ENDED[end.reason], { title: end.label }), { duration: Infinity, closeButton: true });
    });
    return () => {
      alive = false;
    };
  }, []);
  return null;
}
