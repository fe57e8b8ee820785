import { useCallback, useEffect, type RefObject } from "react";

/**
 * The game's menu, opened on `area` (the trigger of the view's context menu): every right-click
 * on the game opens it at the pointer, and the keyboard opens it in the middle of the game.
 * `host` holds the game's frame.
 */
export function useGameMenu(area: RefObject<HTMLElement | null>, host: RefObject<HTMLElement | null>) {
  // A click inside the game's frame is in the frame's coordinates: the frame's place in the
  // page is added.
  const openMenuFrom = useCallback(
    (event: MouseEvent, frame?: HTMLIFrameElement) => {
      const target = area.current;
      event.preventDefault();
      event.stopPropagation();
      if (!target) return;
      const offset = frame?.getBoundingClientRect() ?? { left: 0, top: 0 };
      target.dispatchEvent(
        new MouseEvent("contextmenu", {
          bubbles: true,
          cancelable: true,
          clientX: event.clientX + offset.left,
          clientY: event.clientY + offset.top,
          screenX: event.screenX,
          screenY: event.screenY,
        }),
      );
    },
    [area],
  );

  useEffect(() => {
    const target = host.current;
    if (!target) return;
    const redirect = (event: MouseEvent) => openMenuFrom(event);
    target.addEventListener("contextmenu", redirect, { capture: true });
    return () => target.removeEventListener("contextmenu", redirect, { capture: true });
  }, [host, openMenuFrom]);

  const openMenuFromKeyboard = useCallback(() => {
    const target = area.current;
    if (!target) return;
    const box = target.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    target.dispatchEvent(
      new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, screenX: x, screenY: y }),
    );
  }, [area]);

  return { openMenuFrom, openMenuFromKeyboard };
}
