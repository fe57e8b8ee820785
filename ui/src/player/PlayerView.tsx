import {
  ArrowLeft01Icon,
  Flag02Icon,
  FullScreenIcon,
  Logout03Icon,
  MinimizeScreenIcon,
  PauseIcon,
  PlayIcon,
  Undo02Icon,
  VolumeHighIcon,
  VolumeLowIcon,
  VolumeMute02Icon,
} from "@hugeicons/core-free-icons";
import { useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import {
  ContextMenu,
  ContextMenuCheckboxItem,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuRadioGroup,
  ContextMenuRadioItem,
  ContextMenuSeparator,
  ContextMenuShortcut,
  ContextMenuSub,
  ContextMenuSubContent,
  ContextMenuSubTrigger,
  ContextMenuTrigger,
} from "@/components/ui/context-menu";
import { Icon } from "@/components/ui/icon";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useLocaleSetting, usePercent } from "@/i18n/locale";
import { LibraryContext } from "@/library/context";
import { inDesktopShell, subscribe } from "@/lib/bridge";
import { coverUrl, libraryApi } from "@/lib/native";
import { markOnce } from "@/lib/splash";
import { openFeedback, windowControls } from "@/lib/platform";
import type { AppSettings } from "@/lib/store";
import type { LibraryEntry } from "@/lib/types";
import { cn } from "@/lib/utils";
import { openEngineRealm, watchEnginePanic, type EnginePlayer, type EngineRealm } from "./engine";
import { useGameWatch } from "./watch";

export const PLAY_TICK_MS = 30_000;
export const VOLUME_STEPS = [1, 0.75, 0.5, 0.25] as const;
const FOCUS_DELAY_MS = 50;

type Phase = "loading" | "playing" | "error";

export interface PlayerViewProps {
  game: Pick<LibraryEntry, "id" | "title" | "slug" | "coverPath">;
  dir: string;
  volume: number;
  muted: boolean;
  onSoundChange(patch: Partial<Pick<AppSettings, "playerVolume" | "playerMuted">>): void;
  onExit(): void;
}

function soundIcon(volume: number, muted: boolean) {
  if (muted || volume === 0) return VolumeMute02Icon;
  return volume < 0.5 ? VolumeLowIcon : VolumeHighIcon;
}

export function PlayerView({ game, dir, volume, muted, onSoundChange, onExit }: PlayerViewProps) {
  const t = useTranslations("Player");
  const { locale } = useLocaleSetting();
  const formatPercent = usePercent();
  const library = useContext(LibraryContext);
  const recordPlay = library?.recordPlay;

  const [phase, setPhase] = useState<Phase>("loading");
  const [paused, setPaused] = useState(false);
  const [fullscreen, setFullscreenState] = useState(false);
  const [attempt, setAttempt] = useState(0);

  const hostRef = useRef<HTMLDivElement>(null);
  const controlsRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef(game.title);
  titleRef.current = game.title;
  const areaRef = useRef<HTMLDivElement>(null);
  const playerRef = useRef<EnginePlayer | null>(null);
  const realmRef = useRef<EngineRealm | null>(null);
  const keyHandler = useRef<(event: KeyboardEvent) => void>(() => {});
  const effectiveVolume = useRef(muted ? 0 : volume);
  const wasPlayingBeforeHide = useRef(false);
  const fullscreenRef = useRef(false);

  const focusLater = useCallback(() => {
    window.setTimeout(() => realmRef.current?.focus(), FOCUS_DELAY_MS);
  }, []);

  // The view's own record of a pause, read where a state update has not rendered yet.
  const pausedRef = useRef(false);
  const markPaused = useCallback((value: boolean) => {
    pausedRef.current = value;
    setPaused(value);
  }, []);

  const setPlaying = useCallback(
    (play: boolean) => {
      const player = playerRef.current;
      if (!player) return;
      if (play) player.ruffle().resume();
      else player.ruffle().suspend();
      markPaused(!play);
      if (play) focusLater();
    },
    [focusLater, markPaused],
  );

  // The engine's real state, for when something other than this view changed it.
  const syncPaused = useCallback(() => {
    const player = playerRef.current;
    if (player) markPaused(!player.ruffle().isPlaying);
  }, [markPaused]);

  const setFullscreen = useCallback(
    (on: boolean) => {
      fullscreenRef.current = on;
      setFullscreenState(on);
      void windowControls.setFullscreen(on);
      focusLater();
    },
    [focusLater],
  );

  // Every right-click on the game opens this view's menu at the pointer. A click inside the
  // game's frame is in the frame's coordinates: the frame's place in the page is added.
  const openMenuFrom = useCallback((event: MouseEvent, frame?: HTMLIFrameElement) => {
    const area = areaRef.current;
    event.preventDefault();
    event.stopPropagation();
    if (!area) return;
    const offset = frame?.getBoundingClientRect() ?? { left: 0, top: 0 };
    area.dispatchEvent(
      new MouseEvent("contextmenu", {
        bubbles: true,
        cancelable: true,
        clientX: event.clientX + offset.left,
        clientY: event.clientY + offset.top,
        screenX: event.screenX,
        screenY: event.screenY,
      }),
    );
  }, []);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const redirect = (event: MouseEvent) => openMenuFrom(event);
    host.addEventListener("contextmenu", redirect, { capture: true });
    return () => host.removeEventListener("contextmenu", redirect, { capture: true });
  }, [openMenuFrom]);

  // Volume.
  useEffect(() => {
    effectiveVolume.current = muted ? 0 : volume;
    const player = playerRef.current;
    if (player) player.ruffle().volume = effectiveVolume.current;
  }, [volume, muted]);

  // Loading.
  useEffect(() => {
    markOnce("tevrasol:game-open");
    let cancelled = false;
    let stopWatch: () => void = () => {};
    let failed = false;
    let realm: EngineRealm | null = null;
    const run = async () => {
      const host = hostRef.current;
      if (!host) return;
      const swfFileName = `${game.id}.swf`;
      const opening = openEngineRealm(host, swfFileName).then((opened) => {
        if (cancelled || failed) opened.dispose();
        else realm = opened;
        return opened;
      });
      const [bytes, opened] = await Promise.all([libraryApi.read(dir, game.id), opening]);
      if (cancelled) return;
      realmRef.current = opened;
      // The frame is announced by the game's name.
      opened.frame.title = titleRef.current;
      // Keys and right-clicks inside the game's frame reach this view as they would in the page.
      const frameDoc = opened.window.document;
      opened.window.addEventListener("keydown", (event) => keyHandler.current(event), { capture: true });
      frameDoc.addEventListener("contextmenu", (event) => openMenuFrom(event, opened.frame), { capture: true });
      const player = opened.createPlayer();
      playerRef.current = player;
      // The engine shows a play button over a suspended movie; a click on it resumes the movie.
      player.addEventListener("click", () => queueMicrotask(syncPaused));
      player.addEventListener("loadedmetadata", () => {
        player.ruffle().volume = effectiveVolume.current;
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
      player.ruffle().volume = effectiveVolume.current;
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
      hostRef.current?.replaceChildren();
      setPhase("error");
    });
    return () => {
      cancelled = true;
      close();
    };
  }, [dir, game.id, attempt, markPaused, syncPaused, openMenuFrom]);

  // A game that stops the page or floods its memory can be left without the page.
  useGameWatch(game.title);

  // Play time: the last-played time at once, then the seconds in 30 s stretches.
  useEffect(() => {
    let last = Date.now();
    const flush = () => {
      const now = Date.now();
      recordPlay?.(game.id, Math.round((now - last) / 1000));
      last = now;
    };
    recordPlay?.(game.id, 0);
    const timer = window.setInterval(flush, PLAY_TICK_MS);
    return () => {
      window.clearInterval(timer);
      flush();
    };
    // The clock belongs to this game; recordPlay is stable for the provider's life.
  }, [game.id]);

  // Pause while the window is hidden in the tray; resume when it comes back. The engine also
  // stops itself while the page is hidden and may have done so before this event arrives, so
  // whether the game was running is the view's own record, not the engine's flag.
  useEffect(() => {
    if (!inDesktopShell()) return;
    const stopHidden = subscribe("window-hidden", () => {
      if (playerRef.current && !pausedRef.current) {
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
  }, [setPlaying]);

  // The game's menu from the keyboard: it opens in the middle of the game.
  const openMenuFromKeyboard = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    const box = area.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    area.dispatchEvent(
      new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, screenX: x, screenY: y }),
    );
  }, []);

  // F6 moves between the game and its controls: a game keeps every other key, Tab included,
  // so this is the keyboard's way out of it.
  const switchFocus = useCallback(() => {
    const controls = controlsRef.current;
    const inControls = controls?.contains(document.activeElement) ?? false;
    if (inControls && playerRef.current) {
      realmRef.current?.focus();
      return;
    }
    const target =
      controls?.querySelector<HTMLElement>("button:not(:disabled)") ??
      areaRef.current?.querySelector<HTMLElement>("[data-slot=exit-fullscreen]");
    target?.focus();
  }, []);

  // F11 toggles fullscreen; Escape leaves it (and still reaches the game); F6 switches between
  // the game and the toolbar; Shift+F10 and the Menu key open the game's menu. Keys pressed
  // while the game's frame has the focus come through the frame's window.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "F11") {
        event.preventDefault();
        setFullscreen(!fullscreenRef.current);
      } else if (event.key === "Escape" && fullscreenRef.current) {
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
          (controlsRef.current?.contains(active) ?? false);
        if (!ours) return;
        event.preventDefault();
        event.stopPropagation();
        openMenuFromKeyboard();
      }
    };
    keyHandler.current = onKey;
    window.addEventListener("keydown", onKey, { capture: true });
    return () => {
      keyHandler.current = () => {};
      window.removeEventListener("keydown", onKey, { capture: true });
    };
  }, [setFullscreen, switchFocus, openMenuFromKeyboard]);

  // Leaving the player always leaves fullscreen.
  useEffect(() => () => void windowControls.setFullscreen(false), []);

  const restart = () => {
    const player = playerRef.current;
    if (!player) return;
    markPaused(false);
    void player
      .ruffle()
      .reload()
      .then(() => {
        player.ruffle().volume = effectiveVolume.current;
      });
  };

  const tryAgain = () => {
    setPhase("loading");
    setAttempt((n) => n + 1);
  };

  const report = () => void openFeedback(locale, game.slug ?? null);
  const percent = Math.round(volume * 100);
  const soundLabel = muted ? t("unmute") : t("mute", { volume: formatPercent(percent) });
  const cover = coverUrl(game);
  const playing = phase === "playing";
  const selectedStep = VOLUME_STEPS.find((step) => step === volume);

  return (
    <div
      data-slot="player-view"
      className={cn("flex h-full min-h-0 flex-col", fullscreen && "fixed inset-0 z-[60] bg-black")}
    >
      {!fullscreen && (
        <div
          ref={controlsRef}
          role="toolbar"
          aria-label={t("controls")}
          aria-keyshortcuts="F6 Shift+F10"
          className="flex h-12 shrink-0 items-center gap-1 border-b px-2"
        >
          <ToolbarButton label={t("back")} onClick={onExit}>
            <Icon icon={ArrowLeft01Icon} size={18} />
          </ToolbarButton>
          <div className="flex min-w-0 flex-1 items-center gap-2.5 px-1">
            {cover && (
              <img src={cover} alt="" draggable={false} className="size-7 shrink-0 rounded-md object-cover" />
            )}
            <h1 className="truncate text-sm font-semibold">{game.title}</h1>
          </div>
          <ToolbarButton label={soundLabel} onClick={() => onSoundChange({ playerMuted: !muted })}>
            <Icon icon={soundIcon(volume, muted)} size={18} />
          </ToolbarButton>
          <ToolbarButton label={t("report")} onClick={report}>
            <Icon icon={Flag02Icon} size={18} />
          </ToolbarButton>
          <ToolbarButton label={paused ? t("resume") : t("pause")} onClick={() => setPlaying(paused)} disabled={!playing}>
            <Icon icon={paused ? PlayIcon : PauseIcon} size={18} />
          </ToolbarButton>
          <ToolbarButton label={t("restart")} onClick={restart} disabled={!playing}>
            <Icon icon={Undo02Icon} size={18} />
          </ToolbarButton>
          <ToolbarButton label={t("fullscreen")} hint="F11" onClick={() => setFullscreen(true)}>
            <Icon icon={FullScreenIcon} size={18} />
          </ToolbarButton>
        </div>
      )}

      <ContextMenu
        onOpenChange={(open) => {
          if (open) syncPaused();
        }}
      >
        <ContextMenuTrigger asChild>
          <div ref={areaRef} data-slot="player-area" className="relative min-h-0 flex-1 overflow-hidden bg-black">
            <div ref={hostRef} className="absolute inset-0" />
            {phase !== "playing" && (
              <div className="absolute inset-0 flex items-center justify-center overflow-hidden text-white">
                {cover && (
                  <img
                    src={cover}
                    alt=""
                    draggable={false}
                    className="absolute inset-0 size-full scale-110 object-cover opacity-30 blur-2xl"
                  />
                )}
                <div className="relative flex max-w-md flex-col items-center gap-5 px-6 text-center">
                  <h2 className="text-xl font-semibold text-balance">{game.title}</h2>
                  {phase === "loading" ? (
                    <>
                      <SlideDots />
                      <p className="text-sm text-white/70">{t("loading")}</p>
                    </>
                  ) : (
                    <>
                      <p className="text-sm text-white/75">{t("loadError")}</p>
                      <Button variant="destructive" onClick={tryAgain}>
                        {t("tryAgain")}
                      </Button>
                    </>
                  )}
                </div>
              </div>
            )}
            {fullscreen && (
              <button
                type="button"
                data-slot="exit-fullscreen"
                title={t("exitFullscreen")}
                aria-label={t("exitFullscreen")}
                onClick={() => setFullscreen(false)}
                className="absolute top-3 right-3 flex size-9 items-center justify-center rounded-md bg-black/60 text-white opacity-0 transition-opacity hover:opacity-100 focus-visible:opacity-100"
              >
                <Icon icon={MinimizeScreenIcon} size={18} />
              </button>
            )}
          </div>
        </ContextMenuTrigger>
        <ContextMenuContent className="w-56">
          <ContextMenuItem disabled={!playing} onSelect={() => setPlaying(paused)}>
            <Icon icon={paused ? PlayIcon : PauseIcon} />
            {paused ? t("resume") : t("pause")}
          </ContextMenuItem>
          <ContextMenuSub>
            <ContextMenuSubTrigger>
              <Icon icon={soundIcon(volume, muted)} />
              {t("sound")}
            </ContextMenuSubTrigger>
            <ContextMenuSubContent className="w-44">
              <ContextMenuCheckboxItem
                checked={muted}
                onCheckedChange={(checked) => onSoundChange({ playerMuted: checked === true })}
              >
                {t("muted")}
              </ContextMenuCheckboxItem>
              <ContextMenuSeparator />
              <ContextMenuRadioGroup
                value={selectedStep === undefined ? "" : String(selectedStep)}
                onValueChange={(value) => onSoundChange({ playerVolume: Number(value), playerMuted: false })}
              >
                {VOLUME_STEPS.map((step) => (
                  <ContextMenuRadioItem key={step} value={String(step)}>
                    {t("volume", { volume: formatPercent(step * 100) })}
                  </ContextMenuRadioItem>
                ))}
              </ContextMenuRadioGroup>
            </ContextMenuSubContent>
          </ContextMenuSub>
          <ContextMenuItem disabled={!playing} onSelect={restart}>
            <Icon icon={Undo02Icon} />
            {t("restart")}
          </ContextMenuItem>
          <ContextMenuItem onSelect={() => setFullscreen(!fullscreen)}>
            <Icon icon={fullscreen ? MinimizeScreenIcon : FullScreenIcon} />
            {fullscreen ? t("exitFullscreen") : t("fullscreen")}
            <ContextMenuShortcut>F11</ContextMenuShortcut>
          </ContextMenuItem>
          <ContextMenuSeparator />
          <ContextMenuItem onSelect={report}>
            <Icon icon={Flag02Icon} />
            {t("report")}
          </ContextMenuItem>
          <ContextMenuItem variant="destructive" onSelect={onExit}>
            <Icon icon={Logout03Icon} />
            {t("exit")}
          </ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
    </div>
  );
}

function ToolbarButton({
  label,
  hint,
  onClick,
  disabled,
  children,
}: {
  label: string;
  hint?: string;
  onClick(): void;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={label} onClick={onClick} disabled={disabled}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent side="bottom">
        {label}
        {hint && <kbd className="ml-2 rounded border px-1 font-sans text-[10px] text-muted-foreground">{hint}</kbd>}
      </TooltipContent>
    </Tooltip>
  );
}

/** The splash's three sliding dots, at 40 px in the theme's destructive colour. */
function SlideDots() {
  return (
    <div className="relative size-10 text-destructive" aria-hidden="true">
      {[-1800, -1200, -600].map((delay) => (
        <span
          key={delay}
          className="absolute top-[6%] left-[6%] size-[34%] rounded-full bg-current"
          style={{ animation: `splash-slide 1.8s ease-in-out ${delay}ms infinite` }}
        />
      ))}
    </div>
  );
}
