import {
  ArrowLeft01Icon,
  Flag02Icon,
  FullScreenIcon,
  MinimizeScreenIcon,
  PauseIcon,
  PlayIcon,
  Undo02Icon,
} from "@hugeicons/core-free-icons";
import { useRef, type ReactNode } from "react";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useLocaleSetting, usePercent } from "@/i18n/locale";
import { coverUrl } from "@/lib/native";
import { openFeedback } from "@/lib/platform";
import type { AppSettings } from "@/lib/store";
import type { LibraryEntry } from "@/lib/types";
import { cn } from "@/lib/utils";
import type { EnginePlayer, EngineRealm } from "./engine";
import { PlayerMenu, soundIcon } from "./PlayerMenu";
import { useFullscreen } from "./useFullscreen";
import { useFocusLater, useGameKeys } from "./useGameKeys";
import { useGameLoad } from "./useGameLoad";
import { useGameMenu } from "./useGameMenu";
import { usePlayback } from "./usePlayback";
import { usePlayTime } from "./usePlayTime";
import { useTrayPause } from "./useTrayPause";
import { useGameWatch } from "./watch";

export interface PlayerViewProps {
  game: Pick<LibraryEntry, "id" | "title" | "slug" | "coverPath">;
  dir: string;
  volume: number;
  muted: boolean;
  onSoundChange(patch: Partial<Pick<AppSettings, "playerVolume" | "playerMuted">>): void;
  onExit(): void;
}

export function PlayerView({ game, dir, volume, muted, onSoundChange, onExit }: PlayerViewProps) {
  const t = useTranslations("Player");
  const { locale } = useLocaleSetting();
  const formatPercent = usePercent();

  const hostRef = useRef<HTMLDivElement>(null);
  const controlsRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  // The game's realm and player while they live, and the handler of the keys pressed inside
  // the game's frame: the hooks below share them.
  const playerRef = useRef<EnginePlayer | null>(null);
  const realmRef = useRef<EngineRealm | null>(null);
  const keys = useRef<(event: KeyboardEvent) => void>(() => {});

  const focusLater = useFocusLater(realmRef);
  const { openMenuFrom, openMenuFromKeyboard } = useGameMenu(areaRef, hostRef);
  const { paused, pausedRef, markPaused, setPlaying, syncPaused, effectiveVolume, restart } = usePlayback(
    playerRef,
    focusLater,
    volume,
    muted,
  );
  const { phase, tryAgain } = useGameLoad({
    host: hostRef,
    dir,
    id: game.id,
    title: game.title,
    realm: realmRef,
    player: playerRef,
    volume: effectiveVolume,
    keys,
    openMenuFrom,
    markPaused,
    syncPaused,
  });
  // A game that stops the page or floods its memory can be left without the page.
  useGameWatch(game.title);
  usePlayTime(game.id);
  useTrayPause(playerRef, pausedRef, setPlaying);
  const { fullscreen, fullscreenRef, setFullscreen } = useFullscreen(focusLater);
  useGameKeys({
    keys,
    controls: controlsRef,
    area: areaRef,
    realm: realmRef,
    player: playerRef,
    fullscreen: fullscreenRef,
    setFullscreen,
    openMenuFromKeyboard,
  });

  const report = () => void openFeedback(locale, game.slug ?? null);
  const percent = Math.round(volume * 100);
  const soundLabel = muted ? t("unmute") : t("mute", { volume: formatPercent(percent) });
  const cover = coverUrl(game);
  const playing = phase === "playing";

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

      <PlayerMenu
        playing={playing}
        paused={paused}
        volume={volume}
        muted={muted}
        fullscreen={fullscreen}
        onOpen={syncPaused}
        onPlay={setPlaying}
        onSoundChange={onSoundChange}
        onRestart={restart}
        onFullscreen={setFullscreen}
        onReport={report}
        onExit={onExit}
      >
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
      </PlayerMenu>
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
