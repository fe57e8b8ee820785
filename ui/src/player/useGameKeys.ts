import { useCallback, useEffect, type RefObject } from "react";
import type { EnginePlayer, EngineRealm } from "./engine";

const FOCUS_DELAY_MS = 50;

/** Gives the game the keyboard after a moment (once a menu or a button has let it go). */
export function useFocusLater(realm: RefObject<EngineRealm | null>): () => void {
  return useCallback(() => {
    window.setTimeout(() => realm.current?.focus(), FOCUS_DELAY_MS);
  }, [realm]);
}

export interface GameKeys {
  /** Set to the handler of the view's keys, for the keys pressed inside the game's frame. */
  keys: RefObject<(event: KeyboardEvent) => void>;
  controls: RefObject<HTMLElement | null>;
  area: RefObject<HTMLElement | null>;
  realm: RefObject<EngineRealm | null>;
  player: RefObject<EnginePlayer | null>;
  fullscreen: RefObject<boolean>;
  setFullscreen(on: boolean): void;
  openMenuFromKeyboard(): void;
}

/**
 * The player's keys: F11 toggles fullscreen; Escape leaves it (and still reaches the game); F6
 * switches between the game and the toolbar; Shift+F10 and the Menu key open the game's menu.
 * Keys pressed while the game's frame has the focus come through the frame's window (`keys`).
 */
export function useGameKeys({
  keys,
  controls,
  area,
  realm,
  player,
  fullscreen,
  setFullscreen,
  openMenuFromKeyboard,
}: GameKeys): void {
  // F6 moves between the game and its controls: a game keeps every other key, Tab included,
  // so this is the keyboard's way out of it.
  const switchFocus = useCallback(() => {
    const toolbar = controls.current;
    const inControls = toolbar?.contains(document.activeElement) ?? false;
    if (inControls && player.current) {
      realm.current?.focus();
      return;
    }
    const target =
      toolbar?.querySelector<HTMLElement>("button:not(:disabled)") ??
      area.current?.querySelector<HTMLElement>("[data-slot=exit-fullscreen]");
    target?.focus();
  }, [controls, area, realm, player]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "F11") {
        event.preventDefault();
        setFullscreen(!fullscreen.current);
      } else if (event.key === "Escape" && fullscreen.current) {
        setFullscreen(false);
      } else if (event.key === "F6" && !event.ctrlKey && !event.altKey && !event.metaKey) {
        event.preventDefault();
        event.stopPropagation();
        switchFocus();
      } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
        // Only for the game and the toolbar; elsewhere (an open menu, a dialog) the key is theirs.
        const active = document.activeElement;
        const ours =
          active === null ||
          active === document.body ||
          active instanceof HTMLIFrameElement ||
          (controls.current?.contains(active) ?? false);
        if (!ours) return;
        event.preventDefault();
        event.stopPropagation();
        openMenuFromKeyboard();
      }
    };
    keys.current = onKey;
    window.addEventListener("keydown", onKey, { capture: true });
    return () => {
      keys.current = () => {};
      window.removeEventListener("keydown", onKey, { capture: true });
    };
  }, [keys, controls, fullscreen, setFullscreen, switchFocus, openMenuFromKeyboard]);
}
