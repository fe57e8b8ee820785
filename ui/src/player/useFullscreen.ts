import { useCallback, useEffect, useRef, useState } from "react";
import { windowControls } from "@/lib/platform";

/**
 * The player's fullscreen, which is the window's: `fullscreenRef` is read where a state update
 * has not rendered yet. `focusGame` gives the game the keyboard again after a change. Leaving
 * the player always leaves fullscreen.
 */
export function useFullscreen(focusGame: () => void) {
  const [fullscreen, setFullscreenState] = useState(false);
  const fullscreenRef = useRef(false);

  const setFullscreen = useCallback(
    (on: boolean) => {
      fullscreenRef.current = on;
      setFullscreenState(on);
      void windowControls.setFullscreen(on);
      focusGame();
    },
    [focusGame],
  );

  useEffect(() => () => void windowControls.setFullscreen(false), []);

  return { fullscreen, fullscreenRef, setFullscreen };
}
