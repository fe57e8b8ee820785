// The catalogue service's client: the page talks to the product web site's API directly.
import { ApiError } from "./native";
import { SITE_ORIGIN } from "./site";
import type { CatalogGame } from "./types";

const API_BASE = `${SITE_ORIGIN.replace(/\/+$/, "")}/api/v1`;

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/** GETs a path of the catalogue API and answers the parsed JSON; fails with `ApiError`. */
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

export async function fetchGamesBySlugs(slugs: string[], signal?: AbortSignal): Promise<CatalogGame[]> {
  if (slugs.length === 0) return [];
  const query = new URLSearchParams({ slugs: slugs.join(",") });
  const answer = await catalogFetch<{ games: CatalogGame[] }>(`/games?${query.toString()}`, signal);
  return answer.games;
}
