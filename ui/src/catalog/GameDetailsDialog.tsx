import { Globe02Icon, PlayIcon, StarIcon, UserMultipleIcon } from "@hugeicons/core-free-icons";
import { useFormatter, useTranslations } from "use-intl";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { Icon } from "@/components/ui/icon";
import { ScrollArea } from "@/components/ui/scroll-area";
import { useCategoryName } from "@/i18n/locale";
import { openExternal } from "@/lib/platform";
import { SITE_ROOT } from "@/lib/site";
import type { CatalogGame } from "@/lib/types";
import { GameActionButton } from "./GameActionButton";
import { GameCover } from "./GameCover";
import { formatRating } from "./rating";

export function GameDetailsDialog({
  game,
  open,
  onOpenChange,
}: {
  game: CatalogGame;
  open: boolean;
  onOpenChange(open: boolean): void;
}) {
  const t = useTranslations("Catalog");
  const close = useTranslations("Titlebar")("close");
  const format = useFormatter();
  const categoryName = useCategoryName();
  const rating = game.rating ?? null;
  const playCount = game.playCount ?? 0;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="max-w-[min(36rem,calc(100%-2rem))] gap-0 p-0 sm:max-w-[36rem]"
        closeLabel={close}
        aria-describedby={undefined}
      >
        <div className="relative">
          <GameCover game={game} />
          <div className="pointer-events-none absolute inset-x-0 bottom-0 h-16 bg-gradient-to-t from-popover to-transparent" />
        </div>
        <div className="flex flex-col gap-4 p-4">
          <div className="space-y-3">
            <DialogTitle className="text-2xl leading-tight font-bold tracking-tight">{game.title}</DialogTitle>
            <div className="flex flex-wrap items-center gap-1.5">
              {game.category ? (
                <Badge variant="secondary">{categoryName(game.category.slug, game.category.name)}</Badge>
              ) : null}
              {game.players > 1 ? (
                <Badge variant="secondary">
                  <Icon icon={UserMultipleIcon} />
                  {t("playersCount", { count: game.players })}
                </Badge>
              ) : null}
              {rating !== null ? (
                <Badge variant="secondary">
                  <Icon icon={StarIcon} className="fill-yellow-400 text-yellow-400" />
                  {formatRating(rating)} ({format.number(game.ratingCount ?? 0)})
                </Badge>
              ) : null}
              <Badge variant="secondary">
                <Icon icon={PlayIcon} />
                {t("playCount", {
                  formatted: format.number(playCount, { notation: "compact" }),
                  count: playCount,
                })}
              </Badge>
            </div>
          </div>
          {game.description ? (
            <ScrollArea viewportClassName="max-h-40">
              <p className="pr-3 text-sm leading-relaxed whitespace-pre-line text-muted-foreground">{game.description}</p>
            </ScrollArea>
          ) : null}
          <div className="mt-1 flex flex-col-reverse gap-2 sm:flex-row sm:items-center sm:justify-between">
            <Button
              variant="ghost"
              className="text-muted-foreground hover:text-foreground"
              onClick={() => openExternal(`${SITE_ROOT}games/${game.slug}`)}
            >
              <Icon icon={Globe02Icon} />
              {t("openOnSite")}
            </Button>
            <GameActionButton game={game} size="default" className="w-full sm:w-48" />
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
