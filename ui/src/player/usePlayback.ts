import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { EnginePlayer } from "./engine";

/**
 * The game's pause and sound: whether it is paused (the view's own record, and the engine's
 * real state when something else changed it), the volume the engine plays at (0 when muted),
 * and a restart. `focusGame` gives the game the keyboard again after it resumes.
 */
export function usePlayback(
  player: RefObject<EnginePlayer | null>,
  focusGame: () => void,
  volume: number,
  muted: boolean,
) {
  const [paused, setPaused] = useState(false);
  const effectiveVolume = useRef(muted ? 0 : volume);

  // The view's own record of a pause, read where a state update has not rendered yet.
  const pausedRef = useRef(false);
  const markPaused = useCallback((value: boolean) => {
    pausedRef.current = value;
    setPaused(value);
  }, []);

  const setPlaying = useCallback(
    (play: boolean) => {
      const current = player.current;
      if (!current) return;
      if (play) current.ruffle().resume();
      else current.ruffle().suspend();
      markPaused(!play);
      if (play) focusGame();
    },
    [player, focusGame, markPaused],
  );

  // The engine's real state, for when something other than this view changed it.
  const syncPaused = useCallback(() => {
    const current = player.current;
    if (current) markPaused(!current.ruffle().isPlaying);
  }, [player, markPaused]);

  useEffect(() => {
    effectiveVolume.current = muted ? 0 : volume;
    const current = player.current;
    if (current) current.ruffle().volume = effectiveVolume.current;
  }, [player, volume, muted]);

  const restart = () => {
    const current = player.current;
    if (!current) return;
    markPaused(false);
    void current
      .ruffle()
      .reload()
      .then(() => {
        current.ruffle().volume = effectiveVolume.current;
      });
  };

  return { paused, pausedRef, markPaused, setPlaying, syncPaused, effectiveVolume, restart };
}
