// The catalogue service's client: the page talks to the product web site's API directly.
import { ApiError } from "./native";
import { SITE_ORIGIN } from "./site";
import type { CatalogGame, Category } from "./types";

export const PAGE_SIZE = 30;

export type CatalogSort = "popular" | "new" | "top-rated";

export interface GamesParams {
  q?: string;
  category?: string;
  sort?: CatalogSort;
  players?: number;
  page?: number;
  limit?: number;
}

export interface GamesPage {
  games: CatalogGame[];
  total: number;
  hasMore: boolean;
}

const API_BASE = `${SITE_ORIGIN.replace(/\/+$/, "")}/api/v1`;

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/**
 * GETs a path of the catalogue API and answers the parsed JSON. Fails with `ApiError`
 * ("offline" without a request while the browser is offline or when no answer came,
 * "maintenance" for 503, "server" for any other failing status), with the abort error
 * unchanged, or with the JSON parse error.
 */
export async function catalogFetch<T = unknown>(path: string, signal?: AbortSignal): Promise<T> {
  if (typeof navigator !== "undefined" && navigator.onLine === false) throw new ApiError("offline");
  let response: Response;
  try {
    response = await fetch(`${API_BASE}${path}`, { signal });
  } catch (error) {
    if (isAbortError(error)) throw error;
    throw new ApiError("offline");
  }
  if (response.status === 503) throw new ApiError("maintenance");
  if (!response.ok) throw new ApiError("server");
  return (await response.json()) as T;
}

/** One page of games; absent or empty parameters stay out of the query. */
export function fetchGames(params: GamesParams, signal?: AbortSignal): Promise<GamesPage> {
  const query = new URLSearchParams();
  const q = params.q?.trim();
  const entries: [string, string | number | undefined][] = [
    ["q", q],
    ["category", params.category],
    ["sort", params.sort],
    ["players", params.players],
    ["page", params.page],
    ["limit", params.limit],
  ];
  for (const [key, value] of entries) {
    if (value !== undefined && value !== "") query.append(key, String(value));
  }
  const text = query.toString();
  return catalogFetch<GamesPage>(text ? `/games?${text}` : "/games", signal);
}

export async function fetchGamesBySlugs(slugs: string[], signal?: AbortSignal): Promise<CatalogGame[]> {
  if (slugs.length === 0) return [];
  const query = new URLSearchParams({ slugs: slugs.join(",") });
  const answer = await catalogFetch<{ games: CatalogGame[] }>(`/games?${query.toString()}`, signal);
  return answer.games;
}

export async function fetchGame(slug: string, signal?: AbortSignal): Promise<CatalogGame> {
  const answer = await catalogFetch<{ game: CatalogGame }>(`/games/${encodeURIComponent(slug)}`, signal);
  return answer.game;
}

export async function fetchCategories(signal?: AbortSignal): Promise<Category[]> {
  const answer = await catalogFetch<{ categories: Category[] }>("/categories", signal);
  return answer.categories;
}
