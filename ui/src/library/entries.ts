// Pure rules of the library list: merging command answers, catalogue comparison, sorting.
import { fetchGamesBySlugs } from "@/lib/catalog";
import { libraryApi } from "@/lib/native";
import type { ActivityMap, LibrarySort } from "@/lib/store";
import type { CatalogGame, GamePatch, LibraryEntry, Progress } from "@/lib/types";

/** The sort keys of the library screen, in menu order. */
export const LIBRARY_SORTS: readonly LibrarySort[] = ["added", "name", "recent", "playtime"];

export const RENAME_MAX_LENGTH = 100;

/** Replaces the entries of `list` that `updated` has a newer form of; adds nothing. */
export function mergeEntries(list: LibraryEntry[], updated: LibraryEntry[]): LibraryEntry[] {
  if (updated.length === 0) return list;
  const byId = new Map(updated.map((entry) => [entry.id, entry]));
  return list.map((entry) => byId.get(entry.id) ?? entry);
}

/** Puts a new entry first, dropping an older entry with the same id. */
export function addEntry(list: LibraryEntry[], entry: LibraryEntry): LibraryEntry[] {
  return [entry, ...list.filter((other) => other.id !== entry.id)];
}

export function isSwfPath(path: string): boolean {
  return path.toLowerCase().endsWith(".swf");
}

/** Whole percent of a download, or null while its size is unknown. */
export function downloadPercent(progress: Pick<Progress, "received" | "total">): number | null {
  if (progress.total == null || progress.total <= 0) return null;
  return Math.min(100, Math.round((progress.received * 100) / progress.total));
}

/** The links that the catalogue knows and the stored entry lacks. */
export function backfillPatch(entry: LibraryEntry, record: CatalogGame): GamePatch {
  const patch: GamePatch = {};
  if (!entry.thumbnailUrl && record.thumbnail) patch.thumbnailUrl = record.thumbnail;
  if (!entry.fileUrl && record.file) patch.fileUrl = record.file;
  return patch;
}

export interface CatalogSync {
  updated: LibraryEntry[];
  updates: Record<string, CatalogGame>;
}

/**
 * Compares the downloaded games with the catalogue: fills in missing links on disk and
 * reports the games whose catalogue file changed. Fails when the catalogue cannot be asked.
 */
export async function syncCatalogMetadata(dir: string, entries: LibraryEntry[]): Promise<CatalogSync> {
  const candidates = entries.filter((entry) => entry.source === "catalog" && !!entry.slug);
  const updated: LibraryEntry[] = [];
  const updates: Record<string, CatalogGame> = {};
  if (candidates.length === 0) return { updated, updates };
  const records = await fetchGamesBySlugs(candidates.map((entry) => entry.slug as string));
  const bySlug = new Map(records.map((record) => [record.slug, record]));
  for (const entry of candidates) {
    const record = bySlug.get(entry.slug as string);
    if (!record) continue;
    const patch = backfillPatch(entry, record);
    if (Object.keys(patch).length > 0) {
      try {
        updated.push(await libraryApi.update(dir, entry.id, patch));
      } catch {
        updated.push(entry);
      }
    } else if (record.file && entry.fileUrl && record.file !== entry.fileUrl) {
      updates[entry.id] = record;
    }
  }
  return { updated, updates };
}

/** A sorted copy; equal elements keep their order in `entries`. */
export function sortLibrary(
  entries: readonly LibraryEntry[],
  sort: string,
  activity: ActivityMap,
  locale: string,
): LibraryEntry[] {
  const copy = [...entries];
  switch (sort) {
    case "name": {
      const collator = new Intl.Collator(locale);
      return copy.sort((a, b) => collator.compare(a.title, b.title));
    }
    case "recent":
      return copy.sort((a, b) => (activity[b.id]?.lastPlayed ?? 0) - (activity[a.id]?.lastPlayed ?? 0));
    case "playtime":
      return copy.sort((a, b) => (activity[b.id]?.playTime ?? 0) - (activity[a.id]?.playTime ?? 0));
    default:
      return copy.sort((a, b) => b.addedAt - a.addedAt);
  }
}

/** Minutes and hours of a play time, as the labels show them. */
export function playTimeParts(seconds: number): { hours: number; minutes: number } | null {
  const minutes = Math.floor(seconds / 60);
  if (minutes < 1) return null;
  return { hours: Math.floor(minutes / 60), minutes: minutes % 60 };
}
