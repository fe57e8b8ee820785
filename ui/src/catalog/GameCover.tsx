import { GameController03Icon } from "@hugeicons/core-free-icons";
import { useEffect, useRef, useState } from "react";
import { Icon } from "@/components/ui/icon";
import type { CatalogGame } from "@/lib/types";
import { cn } from "@/lib/utils";
import { loadCover } from "./coverLoader";

// How far outside the scrolled view a cover starts loading.
const NEAR_VIEW = "200px";

/**
 * A game's 16:9 picture, or a placeholder icon when it has none. The picture loads once the
 * card comes near the view, through the cover loader (which keeps covers from holding every
 * connection to the catalogue's host); leaving the screen cancels it.
 */
export function GameCover({
  game,
  className,
  decorative = false,
}: {
  game: CatalogGame;
  className?: string;
  /** The title is shown beside the picture: the picture itself is not announced. */
  decorative?: boolean;
}) {
  const url = game.thumbnail;
  const boxRef = useRef<HTMLDivElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setSrc(null);
    setFailed(false);
    const box = boxRef.current;
    if (!url || !box) return;
    const controller = new AbortController();
    let objectUrl: string | null = null;
    const start = () => {
      loadCover(url, controller.signal).then(
        (loaded) => {
          if (controller.signal.aborted) URL.revokeObjectURL(loaded);
          else setSrc((objectUrl = loaded));
        },
        (error: unknown) => {
          if (controller.signal.aborted) return;
          // A host that refuses scripted requests (no CORS) still serves the picture itself.
          if (error instanceof TypeError) setSrc(url);
          else setFailed(true);
        },
      );
    };
    let observer: IntersectionObserver | null = null;
    if (typeof IntersectionObserver === "function") {
      observer = new IntersectionObserver(
        (entries) => {
          if (entries.some((entry) => entry.isIntersecting)) {
            observer?.disconnect();
            start();
          }
        },
        { rootMargin: NEAR_VIEW },
      );
      observer.observe(box);
    } else {
      start();
    }
    return () => {
      observer?.disconnect();
      controller.abort();
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url]);

  if (!url || failed) {
    return (
      <div className={cn("flex aspect-video w-full items-center justify-center bg-muted text-muted-foreground", className)}>
        <Icon icon={GameController03Icon} size={40} strokeWidth={1.4} />
      </div>
    );
  }
  return (
    <div ref={boxRef} data-slot="game-cover" className={cn("aspect-video w-full bg-muted", className)}>
      {src && (
        <img
          src={src}
          alt={decorative ? "" : game.title}
          draggable={false}
          onError={() => setFailed(true)}
          className="size-full object-cover"
        />
      )}
    </div>
  );
}
