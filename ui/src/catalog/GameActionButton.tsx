import { ArrowReloadHorizontalIcon, Cancel01Icon, Download04Icon, PlayIcon } from "@hugeicons/core-free-icons";
import type { VariantProps } from "class-variance-authority";
import { useTranslations } from "use-intl";
import { Button, type buttonVariants } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { Progress } from "@/components/ui/progress";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { usePercent } from "@/i18n/locale";
import { useLibrary } from "@/library/context";
import { downloadPercent } from "@/library/entries";
import type { CatalogGame } from "@/lib/types";
import { cn, own } from "@/lib/utils";

type ButtonSize = VariantProps<typeof buttonVariants>["size"];

/** Where a catalogue game meets the library: add, follow the download, update or play. */
export function GameActionButton({
  game,
  size = "sm",
  className = "w-full",
}: {
  game: CatalogGame;
  size?: ButtonSize;
  className?: string;
}) {
  const t = useTranslations("Catalog");
  const tl = useTranslations("Library");
  const formatPercent = usePercent();
  const named = (action: string) => tl("named", { action, title: game.title });
  // Whichever button stands here, focus comes back to it after it changes.
  const focusKey = `game-action:${game.slug}`;
  const library = useLibrary();
  const tracker = own(library.downloads, game.slug);
  const entry = library.findBySlug(game.slug);

  if (tracker) {
    const percent = downloadPercent(tracker);
    return (
      <div className={cn("flex h-8 items-center gap-2", className)} data-testid="download-progress">
        <Progress
          value={percent ?? 0}
          aria-label={tl("downloadingGame", { title: game.title })}
          className="h-1.5 flex-1"
        />
        <span className="w-9 text-right font-mono text-xs text-muted-foreground tabular-nums">
          {percent == null ? "…" : formatPercent(percent)}
        </span>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="ghost"
              size="icon-sm"
              className="size-7"
              aria-label={t("cancelDownloadFor", { title: game.title })}
              data-focus-key={focusKey}
              onClick={() => void library.cancel(game.slug)}
            >
              <Icon icon={Cancel01Icon} size={14} />
            </Button>
          </TooltipTrigger>
          <TooltipContent>{t("cancelDownload")}</TooltipContent>
        </Tooltip>
      </div>
    );
  }
  // One of the card's action buttons: the action's text shows, its name also names the game.
  const action = (
    variant: "secondary" | "destructive",
    icon: typeof PlayIcon,
    label: string,
    onClick?: () => void,
    extra?: { className?: string; "aria-disabled"?: "true" },
  ) => (
    <Button
      variant={variant}
      size={size}
      className={extra?.className ?? className}
      aria-disabled={extra?.["aria-disabled"]}
      aria-label={named(label)}
      data-focus-key={focusKey}
      onClick={onClick}
    >
      <Icon icon={icon} className={icon === PlayIcon ? "fill-current" : undefined} />
      {label}
    </Button>
  );

  if (entry && own(library.updates, entry.id)) {
    return action("secondary", ArrowReloadHorizontalIcon, t("update"), () => void library.updateGame(entry));
  }
  if (entry) {
    return action("destructive", PlayIcon, t("play"), () => library.play(entry));
  }
  if (game.file) {
    return action("secondary", Download04Icon, t("addToLibrary"), () => void library.download(game));
  }
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        {/* Not disabled, so that it keeps its tab stop and its hint; it does nothing. */}
        {action("secondary", Download04Icon, t("addToLibrary"), undefined, {
          className: cn("opacity-50", className),
          "aria-disabled": "true",
        })}
      </TooltipTrigger>
      <TooltipContent>{t("notAvailableHint")}</TooltipContent>
    </Tooltip>
  );
}
