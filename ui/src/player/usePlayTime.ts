import { useContext, useEffect } from "react";
import { LibraryContext } from "@/library/context";

export const PLAY_TICK_MS = 30_000;

/** Records the game's play time: the last-played time at once, then the seconds in 30 s stretches. */
export function usePlayTime(id: string): void {
  const library = useContext(LibraryContext);
  const recordPlay = library?.recordPlay;
  useEffect(() => {
    let last = Date.now();
    const flush = () => {
      const now = Date.now();
      recordPlay?.(id, Math.round((now - last) / 1000));
      last = now;
    };
    recordPlay?.(id, 0);
    const timer = window.setInterval(flush, PLAY_TICK_MS);
    return () => {
      window.clearInterval(timer);
      flush();
    };
    // The clock belongs to this game; recordPlay is stable for the provider's life.
  }, [id]);
}
