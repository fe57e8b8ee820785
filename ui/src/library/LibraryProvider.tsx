import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useTranslations } from "use-intl";
import { inDesktopShell, service, subscribe } from "@/lib/bridge";
import { LibraryError, libraryApi, libraryFolderProblem, type FolderProblem } from "@/lib/native";
import { loadActivity, removeActivity, saveActivity, type ActivityMap } from "@/lib/store";
import type { CatalogGame, LibraryEntry, Progress } from "@/lib/types";
import { own } from "@/lib/utils";
import { LibraryContext, type LibraryContextValue } from "./context";
import { addEntry, isSwfPath, mergeEntries, syncCatalogMetadata } from "./entries";

interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
}

// An empty listing is also what a folder that is not there or cannot be read gives: the folder
// itself is checked then, so the screen can tell that from a library with no games yet.
function folderProblemOf(folder: string, list: LibraryEntry[]): Promise<FolderProblem | null> {
  return list.length === 0 ? libraryFolderProblem(folder) : Promise.resolve(null);
}

function errorCode(error: unknown) {
  return error instanceof LibraryError ? error.code : "unknown";
}

export function LibraryProvider({
  dir,
  enabled,
  onPlay,
  children,
}: {
  dir: string | null;
  enabled: boolean;
  onPlay(entry: LibraryEntry): void;
  children?: ReactNode;
}) {
  const t = useTranslations("Library");
  const [games, setGames] = useState<LibraryEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [folderProblem, setFolderProblem] = useState<FolderProblem | null>(null);
  const [downloads, setDownloads] = useState<Record<string, Progress>>({});
  const [dragging, setDragging] = useState(false);
  const [activity, setActivityState] = useState<ActivityMap>({});
  const [updates, setUpdates] = useState<Record<string, CatalogGame>>({});

  // The operations read the current values through refs, so they keep their identity.
  const dirRef = useRef(dir);
  dirRef.current = dir;
  const gamesRef = useRef(games);
  gamesRef.current = games;
  const updatesRef = useRef(updates);
  updatesRef.current = updates;
  const activityRef = useRef(activity);
  const onPlayRef = useRef(onPlay);
  onPlayRef.current = onPlay;
  const tRef = useRef(t);
  tRef.current = t;
  const alive = useRef(true);
  // The download call that owns each slug's tracker.
  const trackerOwners = useRef(new Map<string, symbol>());

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const setActivity = useCallback((next: ActivityMap) => {
    activityRef.current = next;
    setActivityState(next);
  }, []);

  const showError = useCallback((error: unknown, description?: string) => {
    const message = tRef.current(`errors.${errorCode(error)}`);
    if (description === undefined) toast.error(message);
    else toast.error(message, { description });
  }, []);

  // Listing follows the folder; the catalogue comparison runs after each such listing.
  useEffect(() => {
    if (!dir) return;
    let current = true;
    void libraryApi.list(dir).then(async (list) => {
      if (!current) return;
      setGames(list);
      const problem = await folderProblemOf(dir, list);
      if (!current) return;
      setFolderProblem(problem);
      setLoaded(true);
      syncCatalogMetadata(dir, list).then(
        ({ updated, updates: found }) => {
          if (!current) return;
          if (updated.length > 0) setGames((now) => mergeEntries(now, updated));
          setUpdates(found);
        },
        () => {},
      );
    });
    return () => {
      current = false;
    };
  }, [dir]);

  useEffect(() => {
    let current = true;
    loadActivity().then(
      (stored) => {
        // Plays recorded before the store answered stay on top of what it held.
        if (current) setActivity({ ...(stored ?? {}), ...activityRef.current });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [setActivity]);

  useEffect(() => {
    if (!inDesktopShell()) return;
    return subscribe<Progress>("library-progress", (progress) => {
      if (!progress || typeof progress.id !== "string") return;
      setDownloads((now) => (Object.hasOwn(now, progress.id) ? { ...now, [progress.id]: progress } : now));
    });
  }, []);

  const refresh = useCallback(async () => {
    const folder = dirRef.current;
    if (!folder) return;
    const list = await libraryApi.list(folder);
    if (!alive.current) return;
    setGames(list);
    const problem = await folderProblemOf(folder, list);
    if (!alive.current) return;
    setFolderProblem(problem);
    setLoaded(true);
  }, []);

  const findBySlug = useCallback(
    (slug: string) => gamesRef.current.find((entry) => entry.slug === slug),
    [],
  );

  // Downloads a catalogue game, new or as the update of a game in the library; the success
  // toast says which.
  const fetchGame = useCallback(
    async (game: CatalogGame, outcome: "downloaded" | "updated"): Promise<LibraryEntry | null> => {
      const folder = dirRef.current;
      if (!folder || !game.file) return null;
      const slug = game.slug;
      const token = Symbol(slug);
      // A second call for a slug that is already downloading leaves the first call's tracker be.
      const owner = !trackerOwners.current.has(slug);
      if (owner) {
        trackerOwners.current.set(slug, token);
        setDownloads((now) => ({ ...now, [slug]: { id: slug, received: 0, total: null } }));
      }
      try {
        const entry = await libraryApi.download(folder, game);
        if (alive.current) {
          setGames((now) => addEntry(now, entry));
          setUpdates((now) => {
            if (!Object.hasOwn(now, entry.id)) return now;
            const next = { ...now };
            delete next[entry.id];
            return next;
          });
          toast.success(tRef.current(outcome, { title: game.title }));
        }
        return entry;
      } catch (error) {
        if (alive.current && errorCode(error) !== "cancelled") showError(error, game.title);
        return null;
      } finally {
        if (owner && trackerOwners.current.get(slug) === token) {
          trackerOwners.current.delete(slug);
          if (alive.current) {
            setDownloads((now) => {
              const next = { ...now };
              delete next[slug];
              return next;
            });
          }
        }
      }
    },
    [showError],
  );

  const cancel = useCallback(async (slug: string) => {
    try {
      await libraryApi.cancel(slug);
    } catch {
      // the download ends by itself or has already ended
    }
  }, []);

  const download = useCallback((game: CatalogGame) => fetchGame(game, "downloaded"), [fetchGame]);

  const updateGame = useCallback(
    async (entry: LibraryEntry) => {
      const record = own(updatesRef.current, entry.id);
      if (record) await fetchGame(record, "updated");
    },
    [fetchGame],
  );

  const setFavorite = useCallback(
    async (entry: LibraryEntry, favorite: boolean) => {
      const folder = dirRef.current;
      if (!folder) return;
      setGames((now) => now.map((other) => (other.id === entry.id ? { ...other, favorite } : other)));
      try {
        const stored = await libraryApi.update(folder, entry.id, { favorite });
        if (alive.current) setGames((now) => mergeEntries(now, [stored]));
      } catch (error) {
        if (!alive.current) return;
        setGames((now) => mergeEntries(now, [entry]));
        showError(error);
      }
    },
    [showError],
  );

  const rename = useCallback(
    async (entry: LibraryEntry, title: string) => {
      const folder = dirRef.current;
      if (!folder) return false;
      try {
        const stored = await libraryApi.update(folder, entry.id, { title });
        if (alive.current) setGames((now) => mergeEntries(now, [stored]));
        return true;
      } catch (error) {
        if (alive.current) showError(error);
        return false;
      }
    },
    [showError],
  );

  const remove = useCallback(
    async (entry: LibraryEntry) => {
      const folder = dirRef.current;
      if (!folder) return;
      try {
        await libraryApi.remove(folder, entry.id);
      } catch (error) {
        if (!alive.current) return;
        showError(error);
        await refresh();
        return;
      }
      if (!alive.current) return;
      setGames((now) => now.filter((other) => other.id !== entry.id));
      if (Object.hasOwn(activityRef.current, entry.id)) {
        const next = { ...activityRef.current };
        delete next[entry.id];
        setActivity(next);
      }
      removeActivity(entry.id).catch(() => {});
      toast.success(tRef.current("removed", { title: entry.title }));
    },
    [refresh, setActivity, showError],
  );

  const reveal = useCallback(async (entry: LibraryEntry) => {
    const folder = dirRef.current;
    if (!folder) return;
    try {
      await libraryApi.reveal(folder, entry.id);
    } catch {
      // nothing to tell the user
    }
  }, []);

  const importPaths = useCallback(
    async (paths: string[]) => {
      const folder = dirRef.current;
      if (!folder) return;
      const swfs = paths.filter(isSwfPath);
      if (swfs.length === 0) {
        if (paths.length > 0) toast.error(tRef.current("errors.invalid-swf"));
        return;
      }
      let count = 0;
      const refused: string[] = [];
      for (const path of swfs) {
        try {
          const entry = await libraryApi.import(folder, path);
          if (!alive.current) return;
          setGames((now) => addEntry(now, entry));
          count += 1;
        } catch (error) {
          if (!alive.current) return;
          const file = path.slice(path.lastIndexOf("/") + 1);
          refused.push(tRef.current("refusedFile", { file, reason: tRef.current(`errors.${errorCode(error)}`) }));
        }
      }
      const t = tRef.current;
      if (refused.length > 0) {
        // One toast for the whole import, naming every refused file: toasts stacked behind
        // one another show only when hovered.
        toast.error(
          count > 0 ? t("importMixed", { added: count, refused: refused.length }) : t("importRefused", { count: refused.length }),
          { description: refused.join("\n"), duration: 10_000, classNames: { description: "whitespace-pre-line" } },
        );
      } else if (count === 1) toast.success(t("imported"));
      else if (count > 1) toast.success(t("importedMany", { count }));
    },
    [],
  );

  const pickAndImport = useCallback(async () => {
    if (!inDesktopShell() || !dirRef.current) return;
    let picked: unknown;
    try {
      picked = await service("dialog.open", {
        title: tRef.current("importTitle"),
        multiple: true,
        directory: false,
        filters: [{ name: "Flash (SWF)", extensions: ["swf"] }],
      });
    } catch {
      return;
    }
    const paths = Array.isArray(picked) ? picked.filter((p): p is string => typeof p === "string") : typeof picked === "string" ? [picked] : [];
    if (paths.length > 0) await importPaths(paths);
  }, [importPaths]);

  useEffect(() => {
    if (!enabled || !inDesktopShell()) return;
    const stop = subscribe<DragDropEvent>("drag-drop", (event) => {
      if (!event) return;
      const paths = Array.isArray(event.paths) ? event.paths : [];
      switch (event.type) {
        case "enter":
          setDragging(paths.some(isSwfPath));
          break;
        case "leave":
          setDragging(false);
          break;
        case "drop":
          setDragging(false);
          void importPaths(paths);
          break;
        default:
          break;
      }
    });
    return () => {
      stop();
      setDragging(false);
    };
  }, [enabled, importPaths]);

  const play = useCallback((entry: LibraryEntry) => onPlayRef.current(entry), []);

  const recordPlay = useCallback(
    (id: string, seconds: number) => {
      const previous = own(activityRef.current, id)?.playTime ?? 0;
      const record = { lastPlayed: Math.floor(Date.now() / 1000), playTime: previous + Math.max(0, seconds) };
      setActivity({ ...activityRef.current, [id]: record });
      saveActivity(id, record).catch(() => {});
    },
    [setActivity],
  );

  const value = useMemo<LibraryContextValue>(
    () => ({
      games,
      loaded,
      folderProblem,
      downloads,
      dragging,
      activity,
      updates,
      findBySlug,
      download,
      updateGame,
      setFavorite,
      cancel,
      pickAndImport,
      remove,
      rename,
      reveal,
      refresh,
      play,
      recordPlay,
    }),
    [
      games,
      loaded,
      folderProblem,
      downloads,
      dragging,
      activity,
      updates,
      findBySlug,
      download,
      updateGame,
      setFavorite,
      cancel,
      pickAndImport,
      remove,
      rename,
      reveal,
      refresh,
      play,
      recordPlay,
    ],
  );

  return <LibraryContext.Provider value={value}>{children}</LibraryContext.Provider>;
}
