import { useEffect, useRef, type RefObject } from "react";
import { inDesktopShell, subscribe } from "@/lib/bridge";
import type { EnginePlayer } from "./engine";

/**
 * Pauses the game while the window is hidden in the tray and resumes it when the window comes
 * back. The engine also stops itself while the page is hidden and may have done so before this
 * event arrives, so whether the game was running is the view's own record (`paused`), not the
 * engine's flag.
 */
export function useTrayPause(
  player: RefObject<EnginePlayer | null>,
  paused: RefObject<boolean>,
  setPlaying: (play: boolean) => void,
): void {
  const wasPlayingBeforeHide = useRef(false);
  useEffect(() => {
    if (!inDesktopShell()) return;
    const stopHidden = subscribe("window-hidden", () => {
      if (player.current && !paused.current) {
        wasPlayingBeforeHide.current = true;
        setPlaying(false);
      }
    });
    const stopShown = subscribe("window-shown", () => {
      if (wasPlayingBeforeHide.current) {
        wasPlayingBeforeHide.current = false;
        setPlaying(true);
      }
    });
    return () => {
      stopHidden();
      stopShown();
    };
  }, [player, paused, setPlaying]);
}
