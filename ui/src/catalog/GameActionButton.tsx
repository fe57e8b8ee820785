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
  if (entry && own(library.updates, entry.id)) {
    return (
      <Button
        variant="secondary"
        size={size}
        className={className}
        aria-label={named(t("update"))}
        data-focus-key={focusKey}
        onClick={() => void library.updateGame(entry)}
      >
        <Icon icon={ArrowReloadHorizontalIcon} />
        {t("update")}
      </Button>
    );
  }
  if (entry) {
    return (
      <Button
        variant="destructive"
        size={size}
        className={className}
        aria-label={named(t("play"))}
        data-focus-key={focusKey}
        onClick={() => library.play(entry)}
      >
        <Icon icon={PlayIcon} className="fill-current" />
        {t("play")}
      </Button>
    );
  }
  if (game.file) {
    return (
      <Button
        variant="secondary"
        size={size}
        className={className}
        aria-label={named(t("addToLibrary"))}
        data-focus-key={focusKey}
        onClick={() => void library.download(game)}
      >
        <Icon icon={Download04Icon} />
        {t("addToLibrary")}
      </Button>
    );
  }
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        {/* Not disabled, so that it keeps its tab stop and its hint; it does nothing. */}
        <Button
          variant="secondary"
          size={size}
          className={cn("opacity-50", className)}
          aria-disabled="true"
          aria-label={named(t("addToLibrary"))}
          data-focus-key={focusKey}
        >
          <Icon icon={Download04Icon} />
          {t("addToLibrary")}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{t("notAvailableHint")}</TooltipContent>
    </Tooltip>
  );
}
