import { useEffect, useRef, useState, type RefObject } from "react";
import { libraryApi } from "@/lib/native";
import { markOnce } from "@/lib/splash";
import { openEngineRealm, watchEnginePanic, type EnginePlayer, type EngineRealm } from "./engine";

export type Phase = "loading" | "playing" | "error";

export interface GameLoad {
  /** The element that holds the game's frame. */
  host: RefObject<HTMLElement | null>;
  dir: string;
  id: string;
  title: string;
  /** Set to the game's realm and player while they live. */
  realm: RefObject<EngineRealm | null>;
  player: RefObject<EnginePlayer | null>;
  /** The volume the engine plays at. */
  volume: RefObject<number>;
  /** Where the keys pressed inside the game's frame go. */
  keys: RefObject<(event: KeyboardEvent) => void>;
  openMenuFrom(event: MouseEvent, frame?: HTMLIFrameElement): void;
  markPaused(paused: boolean): void;
  syncPaused(): void;
}

/**
 * Opens the game's own realm of the engine, reads the game's bytes meanwhile and plays them;
 * the realm goes when the view goes or loads another game, or when `tryAgain` loads this one
 * again after an error.
 */
export function useGameLoad({
  host,
  dir,
  id,
  title,
  realm: realmRef,
  player: playerRef,
  volume,
  keys,
  openMenuFrom,
  markPaused,
  syncPaused,
}: GameLoad) {
  const [phase, setPhase] = useState<Phase>("loading");
  const [attempt, setAttempt] = useState(0);
  const titleRef = useRef(title);
  titleRef.current = title;

  useEffect(() => {
    markOnce("tevrasol:game-open");
    let cancelled = false;
    let stopWatch: () => void = () => {};
    let failed = false;
    let realm: EngineRealm | null = null;
    const run = async () => {
      const element = host.current;
      if (!element) return;
      const swfFileName = `${id}.swf`;
      const opening = openEngineRealm(element, swfFileName).then((opened) => {
        if (cancelled || failed) opened.dispose();
        else realm = opened;
        return opened;
      });
      const [bytes, opened] = await Promise.all([libraryApi.read(dir, id), opening]);
      if (cancelled) return;
      realmRef.current = opened;
      // The frame is announced by the game's name.
      opened.frame.title = titleRef.current;
      // Keys and right-clicks inside the game's frame reach this view as they would in the page.
      const frameDoc = opened.window.document;
      opened.window.addEventListener("keydown", (event) => keys.current(event), { capture: true });
      frameDoc.addEventListener("contextmenu", (event) => openMenuFrom(event, opened.frame), { capture: true });
      const player = opened.createPlayer();
      playerRef.current = player;
      // The engine shows a play button over a suspended movie; a click on it resumes the movie.
      player.addEventListener("click", () => queueMicrotask(syncPaused));
      player.addEventListener("loadedmetadata", () => {
        player.ruffle().volume = volume.current;
      });
      const ready = new Promise<void>((resolve, reject) => {
        player.addEventListener("loadedmetadata", () => resolve(), { once: true });
        stopWatch = watchEnginePanic(player, () => reject(new Error("the engine crashed")));
      });
      // When the load itself fails, nobody waits for this any more; a crash then is not an error.
      ready.catch(() => {});
      await player.ruffle().load({ data: bytes, swfFileName });
      await ready;
      if (cancelled) return;
      player.ruffle().volume = volume.current;
      setPhase("playing");
      markPaused(false);
      opened.focus();
    };
    const close = () => {
      stopWatch();
      realm?.dispose();
      realm = null;
      realmRef.current = null;
      playerRef.current = null;
    };
    run().catch(() => {
      if (cancelled) return;
      failed = true;
      close();
      host.current?.replaceChildren();
      setPhase("error");
    });
    return () => {
      cancelled = true;
      close();
    };
  }, [dir, id, attempt, markPaused, syncPaused, openMenuFrom, host, realmRef, playerRef, volume, keys]);

  const tryAgain = () => {
    setPhase("loading");
    setAttempt((n) => n + 1);
  };

  return { phase, tryAgain };
}
