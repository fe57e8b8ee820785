import { StarIcon, UserMultipleIcon } from "@hugeicons/core-free-icons";
import { useState } from "react";
import { useFormatter, useTranslations } from "use-intl";
import { Badge } from "@/components/ui/badge";
import { Icon } from "@/components/ui/icon";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCategoryName } from "@/i18n/locale";
import type { CatalogGame } from "@/lib/types";
import { GameActionButton } from "./GameActionButton";
import { GameCover } from "./GameCover";
import { GameDetailsDialog } from "./GameDetailsDialog";
import { formatRating } from "./rating";

export function CatalogCard({ game }: { game: CatalogGame }) {
  const t = useTranslations("Catalog");
  const format = useFormatter();
  const categoryName = useCategoryName();
  const [open, setOpen] = useState(false);
  const rating = game.rating ?? null;

  return (
    <article data-focus-item="" className="group flex min-w-0 flex-col overflow-hidden rounded-xl border bg-card text-card-foreground shadow-sm transition-[border-color,box-shadow] hover:border-foreground/15 hover:shadow-lg hover:shadow-black/30">
      {/* A pointer's way into the details; the keyboard's is the title, one tab stop for one action. */}
      <div onClick={() => setOpen(true)} className="relative block cursor-pointer overflow-hidden">
        <GameCover
          game={game}
          decorative
          className="transition-transform duration-300 ease-out group-hover:scale-[1.04]"
        />
        {!game.file ? (
          <Badge variant="overlay" className="absolute top-2 left-2">
            {t("notAvailable")}
          </Badge>
        ) : null}
      </div>
      <div className="flex flex-1 flex-col gap-3 p-3">
        <div className="min-w-0 space-y-1">
          <Tooltip>
            <TooltipTrigger asChild>
              <button
                type="button"
                aria-haspopup="dialog"
                data-focus-key={`details:${game.slug}`}
                onClick={() => setOpen(true)}
                className="block w-full truncate text-left text-sm font-semibold underline-offset-2 outline-none hover:underline focus-visible:underline"
              >
                {game.title}
              </button>
            </TooltipTrigger>
            <TooltipContent>{game.title}</TooltipContent>
          </Tooltip>
          <div className="flex min-w-0 items-center gap-2.5 text-xs text-muted-foreground">
            {game.category ? <span className="truncate">{categoryName(game.category.slug, game.category.name)}</span> : null}
            {rating !== null ? (
              <span className="flex shrink-0 items-center gap-1" data-testid="rating">
                <Icon icon={StarIcon} size={12} className="fill-yellow-400 text-yellow-400" />
                <span className="font-medium text-foreground/80 tabular-nums">{formatRating(rating)}</span>
                <span className="tabular-nums">({format.number(game.ratingCount ?? 0)})</span>
              </span>
            ) : null}
            {game.players > 1 ? (
              <span className="flex shrink-0 items-center gap-1">
                <Icon icon={UserMultipleIcon} size={12} />
                <span className="tabular-nums">{game.players}</span>
              </span>
            ) : null}
          </div>
        </div>
        <div className="mt-auto">
          <GameActionButton game={game} />
        </div>
      </div>
      <GameDetailsDialog game={game} open={open} onOpenChange={setOpen} />
    </article>
  );
}
