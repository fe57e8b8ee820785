import { useCallback, useEffect, useMemo, useState } from "react";
import { PAGE_SIZE, fetchCategories, fetchGames, isAbortError, type CatalogSort, type GamesPage } from "@/lib/catalog";
import { ApiError, type ApiErrorKind } from "@/lib/native";
import type { CatalogGame, Category } from "@/lib/types";

export interface CatalogFilters {
  query: string;
  /** A category slug, or "" for all categories. */
  category: string;
  sort: CatalogSort;
  /** "" for any player count, else "1" or "2". */
  players: "" | "1" | "2";
}

export const DEFAULT_FILTERS: CatalogFilters = { query: "", category: "", sort: "popular", players: "" };

export const SEARCH_DEBOUNCE_MS = 300;

interface CatalogResult {
  key: string;
  pages: GamesPage[];
  error: ApiErrorKind | null;
}

export function catalogErrorKind(error: unknown): ApiErrorKind {
  return error instanceof ApiError ? error.kind : "server";
}

export interface CatalogState {
  filters: CatalogFilters;
  categories: Category[];
  games: CatalogGame[];
  total: number;
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  error: ApiErrorKind | null;
  hasFilters: boolean;
  update(partial: Partial<CatalogFilters>): void;
  loadMore(): void;
  reset(): void;
  retry(): void;
}

/**
 * The catalogue screen's data: filters, debounced search, pages accumulated by "Load more",
 * and the category list. Each filter set (with the reload count) is one result key; answers
 * for an older key are dropped and their requests aborted.
 */
export function useCatalog(): CatalogState {
  const [filters, setFilters] = useState<CatalogFilters>(DEFAULT_FILTERS);
  const [appliedQuery, setAppliedQuery] = useState("");
  const [page, setPage] = useState(1);
  const [reloads, setReloads] = useState(0);
  const [result, setResult] = useState<CatalogResult | null>(null);
  const [categories, setCategories] = useState<Category[]>([]);

  const { category, sort, players } = filters;
  const key = JSON.stringify({ q: appliedQuery, category, sort, players, reloads });

  // Search text: applied 300 ms after the trimmed text last changed.
  useEffect(() => {
    const trimmed = filters.query.trim();
    if (trimmed === appliedQuery) return;
    const timer = window.setTimeout(() => {
      setAppliedQuery(trimmed);
      setPage(1);
    }, SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [filters.query, appliedQuery]);

  useEffect(() => {
    const controller = new AbortController();
    fetchCategories(controller.signal).then(
      (list) => {
        if (!controller.signal.aborted && Array.isArray(list)) setCategories(list);
      },
      () => {
        // the list stays as it was
      },
    );
    return () => controller.abort();
  }, [reloads]);

  useEffect(() => {
    const controller = new AbortController();
    fetchGames(
      {
        q: appliedQuery,
        category,
        sort,
        players: players ? Number(players) : undefined,
        page,
        limit: PAGE_SIZE,
      },
      controller.signal,
    ).then(
      (answer) => {
        if (controller.signal.aborted) return;
        setResult((stored) => {
          const kept = stored?.key === key ? stored.pages.slice(0, page - 1) : [];
          return { key, pages: [...kept, answer], error: null };
        });
      },
      (error: unknown) => {
        if (controller.signal.aborted || isAbortError(error)) return;
        setResult((stored) => ({
          key,
          pages: stored?.key === key ? stored.pages : [],
          error: catalogErrorKind(error),
        }));
      },
    );
    return () => controller.abort();
    // The key holds every filter value that the request uses.
  }, [key, page]);

  const update = useCallback((partial: Partial<CatalogFilters>) => {
    setFilters((current) => ({ ...current, ...partial }));
    if (!("query" in partial)) setPage(1);
  }, []);
  const loadMore = useCallback(() => setPage((p) => p + 1), []);
  const reset = useCallback(() => {
    setFilters(DEFAULT_FILTERS);
    setAppliedQuery("");
    setPage(1);
  }, []);
  const retry = useCallback(() => {
    setPage(1);
    setReloads((r) => r + 1);
  }, []);

  const current = result?.key === key ? result : null;
  const games = useMemo(() => (current ? current.pages.flatMap((p) => p.games ?? []) : []), [current]);
  const last = current && current.pages.length > 0 ? current.pages[current.pages.length - 1] : null;
  const loading = !current || (current.pages.length < page && !current.error);

  return {
    filters,
    categories,
    games,
    total: last?.total ?? 0,
    hasMore: last?.hasMore ?? false,
    loading,
    loadingMore: loading && games.length > 0,
    error: current?.error ?? null,
    hasFilters: appliedQuery !== "" || category !== "" || players !== "" || sort !== "popular",
    update,
    loadMore,
    reset,
    retry,
  };
}
