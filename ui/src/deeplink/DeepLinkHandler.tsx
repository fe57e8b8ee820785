import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useTranslations } from "use-intl";
import { usePercent } from "@/i18n/locale";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Progress } from "@/components/ui/progress";
import { LibraryContext } from "@/library/context";
import { downloadPercent } from "@/library/entries";
import { inDesktopShell, service, subscribe } from "@/lib/bridge";
import { fetchGame } from "@/lib/catalog";
import { ApiError } from "@/lib/native";
import { logToNative } from "@/lib/platform";
import { expectEngineStart } from "@/player/engine";
import type { CatalogGame } from "@/lib/types";
import { own } from "@/lib/utils";

const SLUG = /^[a-z0-9-]{1,120}$/;

/** The catalogue slug of a link of the program's own scheme, or null. */
export function parseDeepLink(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "tevrasol:" || url.host !== "play") return null;
  const first = url.pathname.split("/").filter((piece) => piece !== "")[0] ?? "";
  let slug: string;
  try {
    slug = decodeURIComponent(first);
  } catch {
    return null;
  }
  return SLUG.test(slug) ? slug : null;
}

function isCatalogGame(value: unknown): value is CatalogGame {
  if (typeof value !== "object" || value === null) return false;
  const game = value as Partial<CatalogGame>;
  return typeof game.slug === "string" && typeof game.title === "string";
}

// The links the program was started with are asked for once per page.
let startLinksFetched = false;

/** For tests: forget that the start links were asked for. */
export function resetDeepLinksForTests(): void {
  startLinksFetched = false;
}

export function DeepLinkHandler({ enabled }: { enabled: boolean }) {
  const t = useTranslations("DeepLink");
  const closeLabel = useTranslations("Titlebar")("close");
  const formatPercent = usePercent();
  const library = useContext(LibraryContext);
  const [dialogGame, setDialogGame] = useState<CatalogGame | null>(null);
  const [installing, setInstalling] = useState(false);
  const pendingSlug = useRef<string | null>(null);

  // Events act on the library's state at the time they arrive.
  const libraryRef = useRef(library);
  libraryRef.current = library;

  const handleSlug = useCallback(
    async (slug: string) => {
      if (inDesktopShell()) void logToNative("info", `deep link: ${slug}`).catch(() => {});
      const current = libraryRef.current;
      const owned = current?.findBySlug(slug);
      if (owned) {
        current?.play(owned);
        return;
      }
      try {
        const game: unknown = await fetchGame(slug);
        // An answer without a usable game counts as not found, like any other failure.
        if (!isCatalogGame(game)) throw new Error("the catalogue answered no game");
        setDialogGame(game);
      } catch (reason) {
        toast.error(reason instanceof ApiError && reason.kind === "offline" ? t("offline") : t("notFound"));
      }
    },
    [t],
  );

  const receive = useCallback(
    (links: unknown) => {
      if (!Array.isArray(links)) return;
      const slug = links.map((link) => (typeof link === "string" ? parseDeepLink(link) : null)).find((s) => s !== null);
      if (!slug) return;
      // A game is about to start: the engine warms meanwhile (the library may still be loading).
      expectEngineStart();
      if (libraryRef.current?.loaded) void handleSlug(slug);
      else pendingSlug.current = slug;
    },
    [handleSlug],
  );

  const loaded = library?.loaded ?? false;
  useEffect(() => {
    if (!loaded || pendingSlug.current === null) return;
    const slug = pendingSlug.current;
    pendingSlug.current = null;
    void handleSlug(slug);
  }, [loaded, handleSlug]);

  useEffect(() => {
    if (!enabled || !inDesktopShell()) return;
    if (!startLinksFetched) {
      startLinksFetched = true;
      service<string[] | null>("deepLink.getCurrent").then(
        (links) => receive(links),
        () => {},
      );
    }
    const stopLinks = subscribe<string[]>("deep-link-new-url", receive);
    const stopTray = subscribe<string>("tray-play", (id) => {
      const current = libraryRef.current;
      const game = current?.games.find((g) => g.id === id);
      if (game) current?.play(game);
    });
    return () => {
      stopLinks();
      stopTray();
    };
  }, [enabled, receive]);

  const install = async () => {
    const game = dialogGame;
    if (!game || !library) return;
    setInstalling(true);
    const entry = await library.download(game);
    setInstalling(false);
    setDialogGame(null);
    if (entry) libraryRef.current?.play(entry);
  };

  const progress = dialogGame && library ? own(library.downloads, dialogGame.slug) : undefined;
  const percent = progress ? (downloadPercent(progress) ?? 0) : 0;
  const canDownload = Boolean(dialogGame?.file);

  return (
    <Dialog
      open={dialogGame !== null}
      onOpenChange={(open) => {
        if (!open && !installing) setDialogGame(null);
      }}
    >
      {dialogGame && (
        <DialogContent className="sm:max-w-md" showCloseButton={!installing} closeLabel={closeLabel}>
          {dialogGame.thumbnail && (
            <div className="aspect-video overflow-hidden rounded-lg bg-muted">
              <img src={dialogGame.thumbnail} alt="" draggable={false} className="size-full object-cover" />
            </div>
          )}
          <DialogHeader>
            <DialogTitle>{dialogGame.title}</DialogTitle>
            <DialogDescription>{canDownload ? t("description") : t("unavailable")}</DialogDescription>
          </DialogHeader>
          {installing && (
            <div className="flex flex-col gap-2">
              <Progress value={percent} aria-labelledby="deep-link-progress" />
              <p id="deep-link-progress" className="text-xs text-muted-foreground tabular-nums">
                {t("downloading", { percent: formatPercent(percent) })}
              </p>
            </div>
          )}
          <DialogFooter>
            <Button variant="ghost" disabled={installing} onClick={() => setDialogGame(null)}>
              {t("cancel")}
            </Button>
            {canDownload && (
              <Button variant="destructive" disabled={installing} onClick={() => void install()}>
                {t("install")}
              </Button>
            )}
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
