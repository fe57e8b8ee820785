import {
  Clock01Icon,
  Delete02Icon,
  FolderOpenIcon,
  Globe02Icon,
  Image01Icon,
  MoreHorizontalIcon,
  PencilEdit02Icon,
  PlayIcon,
  Refresh01Icon,
  StarIcon,
} from "@hugeicons/core-free-icons";
import { useState } from "react";
import { useFormatter, useTranslations } from "use-intl";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Icon } from "@/components/ui/icon";
import { Progress } from "@/components/ui/progress";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCategoryName, usePercent } from "@/i18n/locale";
import { coverUrl } from "@/lib/native";
import { openExternal } from "@/lib/platform";
import { SITE_ROOT } from "@/lib/site";
import { sizeInUnits } from "@/lib/size";
import type { LibraryEntry } from "@/lib/types";
import { cn, own } from "@/lib/utils";
import { useLibrary } from "./context";
import { downloadPercent } from "./entries";
import { usePlayTimeLabel } from "./playTime";
import { RenameDialog } from "./RenameDialog";


export function LibraryCard({ game }: { game: LibraryEntry }) {
  const t = useTranslations("Library");
  const format = useFormatter();
  const size = sizeInUnits(game.size);
  const categoryName = useCategoryName();
  const playTimeLabel = usePlayTimeLabel();
  const { activity, updates, downloads, play, setFavorite, updateGame, reveal, remove } = useLibrary();
  const [shownAt] = useState(() => new Date());
  const [renameOpen, setRenameOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [coverFailed, setCoverFailed] = useState(false);

  const cover = coverFailed ? null : coverUrl(game);
  const played = own(activity, game.id);
  const update = own(updates, game.id);
  const tracker = game.slug ? own(downloads, game.slug) : undefined;
  const percent = tracker ? (downloadPercent(tracker) ?? 0) : 0;
  const local = game.source === "local";
  const favoriteLabel = game.favorite ? t("unfavorite") : t("favorite");
  const favoriteName = t(game.favorite ? "unfavoriteFor" : "favoriteFor", { title: game.title });
  const formatPercent = usePercent();
  const toggleFavorite = () => void setFavorite(game, !game.favorite);

  return (
    <article
      data-testid="library-card"
      data-focus-item=""
      className="group/card flex min-w-0 flex-col overflow-hidden rounded-xl border bg-card text-card-foreground shadow-sm transition-[border-color,box-shadow] hover:border-foreground/15 hover:shadow-lg hover:shadow-black/30"
    >
      <div
        className="group/cover relative aspect-video cursor-pointer overflow-hidden bg-muted select-none"
        onDoubleClick={() => play(game)}
      >
        {cover ? (
          <img
            src={cover}
            alt={game.title}
            loading="lazy"
            draggable={false}
            onError={() => setCoverFailed(true)}
            className="size-full object-cover transition-transform duration-300 group-hover/cover:scale-[1.03]"
          />
        ) : (
          <div className="flex size-full items-center justify-center bg-gradient-to-br from-muted to-background/60 text-muted-foreground/70">
            <Icon icon={Image01Icon} size={32} />
          </div>
        )}
        {local ? (
          <span className="absolute top-2 left-2 rounded-md bg-black/65 px-2 py-0.5 text-[11px] font-medium text-white backdrop-blur-sm">
            {t("localBadge")}
          </span>
        ) : update && !tracker ? (
          <span className="absolute top-2 left-2 rounded-md bg-sky-500 px-2 py-0.5 text-[11px] font-medium text-white shadow-sm">
            {t("updateBadge")}
          </span>
        ) : null}
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              aria-label={favoriteName}
              aria-pressed={game.favorite}
              onClick={(event) => {
                event.stopPropagation();
                toggleFavorite();
              }}
              onDoubleClick={(event) => event.stopPropagation()}
              className={cn(
                "absolute top-2 right-2 flex size-8 items-center justify-center rounded-full bg-black/55 text-white backdrop-blur-sm transition-[opacity,color,background-color] outline-none hover:bg-black/75 focus-visible:opacity-100 focus-visible:ring-[3px] focus-visible:ring-ring/50",
                game.favorite ? "text-yellow-400 opacity-100" : "opacity-0 group-hover/cover:opacity-100",
              )}
            >
              <Icon icon={StarIcon} size={16} fill={game.favorite ? "currentColor" : "none"} />
            </button>
          </TooltipTrigger>
          <TooltipContent>{favoriteLabel}</TooltipContent>
        </Tooltip>
      </div>

      <div className="flex flex-col gap-3 p-3">
        <div className="min-w-0">
          <Tooltip>
            <TooltipTrigger asChild>
              <h2 className="truncate text-sm font-semibold">{game.title}</h2>
            </TooltipTrigger>
            <TooltipContent>{game.title}</TooltipContent>
          </Tooltip>
          <div className="mt-1 flex items-center gap-2 text-xs text-muted-foreground">
            <span className="flex min-w-0 items-center gap-1">
              <span className="min-w-0 truncate">
                {game.category ? categoryName(game.category.slug, game.category.name) : t("localCategory")}
              </span>
              <span aria-hidden="true" className="opacity-60">
                ·
              </span>
              <span className="shrink-0 tabular-nums">
                {t(size.unit === "kb" ? "sizeKb" : "size", { size: format.number(size.value, { maximumFractionDigits: 1 }) })}
              </span>
            </span>
            {played && (
              <Tooltip>
                <TooltipTrigger asChild>
                  <span className="ml-auto flex shrink-0 items-center gap-1 tabular-nums">
                    <Icon icon={Clock01Icon} size={12} />
                    {playTimeLabel(played.playTime)}
                  </span>
                </TooltipTrigger>
                <TooltipContent>
                  {t("lastPlayed", { when: format.relativeTime(new Date(played.lastPlayed * 1000), shownAt) })}
                </TooltipContent>
              </Tooltip>
            )}
          </div>
        </div>

        <div className="flex items-center gap-2">
          {tracker ? (
            <div className="flex h-8 min-w-0 flex-1 items-center gap-2">
              <Progress
                value={percent}
                aria-label={t("downloadingGame", { title: game.title })}
                className="h-1.5 flex-1"
              />
              <span className="w-9 text-right font-mono text-xs text-muted-foreground tabular-nums">
                {formatPercent(percent)}
              </span>
            </div>
          ) : (
            <Button
              variant="destructive"
              size="sm"
              className="flex-1"
              aria-label={t("named", { action: t("play"), title: game.title })}
              data-focus-key={`play:${game.id}`}
              onClick={() => play(game)}
            >
              <Icon icon={PlayIcon} size={14} fill="currentColor" />
              {t("play")}
            </Button>
          )}
          <DropdownMenu modal={false}>
            <DropdownMenuTrigger asChild>
              <Button
                variant="secondary"
                size="icon-sm"
                aria-label={t("moreFor", { title: game.title })}
                data-focus-key={`more:${game.id}`}
              >
                <Icon icon={MoreHorizontalIcon} />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {update && (
                <DropdownMenuItem disabled={!!tracker} onSelect={() => void updateGame(game)}>
                  <Icon icon={Refresh01Icon} />
                  {t("update")}
                </DropdownMenuItem>
              )}
              <DropdownMenuItem onSelect={toggleFavorite}>
                <Icon icon={StarIcon} />
                {favoriteLabel}
              </DropdownMenuItem>
              {local && (
                <DropdownMenuItem onSelect={() => setRenameOpen(true)}>
                  <Icon icon={PencilEdit02Icon} />
                  {t("rename")}
                </DropdownMenuItem>
              )}
              <DropdownMenuItem onSelect={() => void reveal(game)}>
                <Icon icon={FolderOpenIcon} />
                {t("reveal")}
              </DropdownMenuItem>
              {game.slug && (
                <DropdownMenuItem onSelect={() => openExternal(`${SITE_ROOT}games/${game.slug}`)}>
                  <Icon icon={Globe02Icon} />
                  {t("openOnSite")}
                </DropdownMenuItem>
              )}
              <DropdownMenuSeparator />
              <DropdownMenuItem variant="destructive" onSelect={() => setConfirmOpen(true)}>
                <Icon icon={Delete02Icon} />
                {t("remove")}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </div>

      {local && <RenameDialog game={game} open={renameOpen} onOpenChange={setRenameOpen} />}
      <AlertDialog open={confirmOpen} onOpenChange={setConfirmOpen}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{t("removeTitle", { title: game.title })}</AlertDialogTitle>
            <AlertDialogDescription>
              {local ? t("removeLocalDescription") : t("removeDescription")}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>{t("cancel")}</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void remove(game)}>
              {t("remove")}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </article>
  );
}
