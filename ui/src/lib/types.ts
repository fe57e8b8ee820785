// Records that cross the command boundary.

export interface Category {
  slug: string;
  name: string;
}

export interface LibraryEntry {
  id: string;
  source: string;
  title: string;
  slug: string | null;
  description: string | null;
  category: Category | null;
  players: number;
  cover: string | null;
  thumbnailUrl: string | null;
  fileUrl: string | null;
  favorite: boolean;
  size: number;
  addedAt: number;
  swfPath: string;
  coverPath: string | null;
}

export interface Progress {
  id: string;
  received: number;
  total: number | null;
}

export interface GamePatch {
  title?: string;
  favorite?: boolean;
  thumbnailUrl?: string;
  fileUrl?: string;
}

export interface RecentGame {
  id: string;
  title: string;
}

export interface Presence {
  details: string;
  state?: string;
  startedAt?: number;
  image?: string;
  imageText?: string;
  buttonLabel?: string;
  buttonUrl?: string;
}

/** A game of the online catalogue, as far as the library needs it. */
export interface CatalogGame {
  id: string | number;
  slug: string;
  title: string;
  description?: string | null;
  category?: Category | null;
  players: number;
  rating?: number | null;
  ratingCount?: number;
  playCount?: number;
  thumbnail?: string | null;
  file?: string | null;
}
