import type { LibraryEntry } from "@/lib/types";

/** A library entry with plain defaults; catalogue games unless `source` says otherwise. */
export function entry(id: string, fields: Partial<LibraryEntry> = {}): LibraryEntry {
  return {
    id,
    source: "catalog",
    title: id,
    slug: id,
    description: null,
    category: { slug: "arcade", name: "Arcade" },
    players: 1,
    cover: null,
    thumbnailUrl: `https://site.test/thumbs/${id}.png`,
    fileUrl: `https://site.test/files/${id}.swf`,
    favorite: false,
    size: 1048576,
    addedAt: 1000,
    swfPath: `/lib/${id}/game.swf`,
    coverPath: null,
    ...fields,
  };
}
