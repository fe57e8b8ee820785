import { createContext, useContext } from "react";
import type { FolderProblem } from "@/lib/native";
import type { ActivityMap } from "@/lib/store";
import type { CatalogGame, LibraryEntry, Progress } from "@/lib/types";

/** What the library provider offers every component below it. */
export interface LibraryContextValue {
  games: LibraryEntry[];
  loaded: boolean;
  /** Set when the folder listed no games because it is not there or cannot be read. */
  folderProblem: FolderProblem | null;
  downloads: Record<string, Progress>;
  dragging: boolean;
  activity: ActivityMap;
  updates: Record<string, CatalogGame>;
  findBySlug(slug: string): LibraryEntry | undefined;
  download(game: CatalogGame): Promise<LibraryEntry | null>;
  updateGame(entry: LibraryEntry): Promise<void>;
  setFavorite(entry: LibraryEntry, favorite: boolean): Promise<void>;
  cancel(slug: string): Promise<void>;
  pickAndImport(): Promise<void>;
  remove(entry: LibraryEntry): Promise<void>;
  rename(entry: LibraryEntry, title: string): Promise<boolean>;
  reveal(entry: LibraryEntry): Promise<void>;
  refresh(): Promise<void>;
  play(entry: LibraryEntry): void;
  recordPlay(id: string, seconds: number): void;
}

export const LibraryContext = createContext<LibraryContextValue | null>(null);

export function useLibrary(): LibraryContextValue {
  const value = useContext(LibraryContext);
  if (!value) throw new Error("useLibrary must be used within LibraryProvider");
  return value;
}
