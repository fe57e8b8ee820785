import { GameController03Icon } from "@hugeicons/core-free-icons";
import { Icon } from "@/components/ui/icon";
import type { CatalogGame } from "@/lib/types";
import { cn } from "@/lib/utils";

/** A game's 16:9 picture, or a placeholder icon when it has none. */
export function GameCover({ game, className }: { game: CatalogGame; className?: string }) {
  return game.thumbnail ? (
    <img
      src={game.thumbnail}
      alt={game.title}
      loading="lazy"
      draggable={false}
      className={cn("aspect-video w-full object-cover", className)}
    />
  ) : (
    <div className={cn("flex aspect-video w-full items-center justify-center bg-muted text-muted-foreground", className)}>
      <Icon icon={GameController03Icon} size={40} strokeWidth={1.4} />
    </div>
  );
}
