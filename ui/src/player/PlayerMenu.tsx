import {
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
import type { ReactNode } from "react";
import { useTranslations } from "use-intl";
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
import { usePercent } from "@/i18n/locale";
import type { AppSettings } from "@/lib/store";

export const VOLUME_STEPS = [1, 0.75, 0.5, 0.25] as const;

export function soundIcon(volume: number, muted: boolean) {
  if (muted || volume === 0) return VolumeMute02Icon;
  return volume < 0.5 ? VolumeLowIcon : VolumeHighIcon;
}

export interface PlayerMenuProps {
  /** Whether the game plays (pause and restart are offered only then), and whether it is paused. */
  playing: boolean;
  paused: boolean;
  volume: number;
  muted: boolean;
  fullscreen: boolean;
  /** The menu opens. */
  onOpen(): void;
  onPlay(play: boolean): void;
  onSoundChange(patch: Partial<Pick<AppSettings, "playerVolume" | "playerMuted">>): void;
  onRestart(): void;
  onFullscreen(on: boolean): void;
  onReport(): void;
  onExit(): void;
  /** The game's area, which the menu opens on. */
  children: ReactNode;
}

/** The game's menu: pause, sound, restart, fullscreen, report and exit. */
export function PlayerMenu({
  playing,
  paused,
  volume,
  muted,
  fullscreen,
  onOpen,
  onPlay,
  onSoundChange,
  onRestart,
  onFullscreen,
  onReport,
  onExit,
  children,
}: PlayerMenuProps) {
  const t = useTranslations("Player");
  const formatPercent = usePercent();
  const selectedStep = VOLUME_STEPS.find((step) => step === volume);
  return (
    <ContextMenu
      onOpenChange={(open) => {
        if (open) onOpen();
      }}
    >
      <ContextMenuTrigger asChild>{children}</ContextMenuTrigger>
      <ContextMenuContent className="w-56">
        <ContextMenuItem disabled={!playing} onSelect={() => onPlay(paused)}>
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
        <ContextMenuItem disabled={!playing} onSelect={onRestart}>
          <Icon icon={Undo02Icon} />
          {t("restart")}
        </ContextMenuItem>
        <ContextMenuItem onSelect={() => onFullscreen(!fullscreen)}>
          <Icon icon={fullscreen ? MinimizeScreenIcon : FullScreenIcon} />
          {fullscreen ? t("exitFullscreen") : t("fullscreen")}
          <ContextMenuShortcut>F11</ContextMenuShortcut>
        </ContextMenuItem>
        <ContextMenuSeparator />
        <ContextMenuItem onSelect={onReport}>
          <Icon icon={Flag02Icon} />
          {t("report")}
        </ContextMenuItem>
        <ContextMenuItem variant="destructive" onSelect={onExit}>
          <Icon icon={Logout03Icon} />
          {t("exit")}
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
