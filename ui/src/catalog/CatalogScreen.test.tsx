import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import type { CatalogGame, LibraryEntry, Progress } from "@/lib/types";
import { CatalogScreen } from "./CatalogScreen";
import { GameActionButton } from "./GameActionButton";
import { useCatalog } from "./useCatalog";

function game(n: number, extra: Partial<CatalogGame> = {}): CatalogGame {
  return {
    id: n,
    slug: `game-${n}`,
    title: `Game ${n}`,
    description: null,
    category: { slug: "puzzle", name: "Puzzle" },
    players: 1,
    rating: 4.5,
    ratingCount: 10,
    playCount: 1000,
    thumbnail: null,
    file: `http://site/files/game-${n}.swf`,
    ...extra,
  };
}

type Route = (url: URL) => Response | Promise<Response>;
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

let fetchMock: ReturnType<typeof vi.fn>;
let gamesRoute: Route;

const gameRequests = () =>
  fetchMock.mock.calls.map(([u]) => new URL(String(u))).filter((u) => u.pathname.endsWith("/api/v1/games"));

beforeEach(() => {
  gamesRoute = () => json({ games: [game(1)], total: 1, hasMore: false });
  fetchMock = vi.fn(async (input: string) => {
    const url = new URL(input);
    if (url.pathname.endsWith("/categories")) return json({ categories: [{ slug: "racing", name: "Racing" }] });
    return gamesRoute(url);
  });
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function fakeLibrary(overrides: Partial<LibraryContextValue> = {}): LibraryContextValue {
  return {
    games: [],
    folderProblem: null,
    loaded: true,
    downloads: {},
    dragging: false,
    activity: {},
    updates: {},
    findBySlug: () => undefined,
    download: vi.fn(async () => null),
    updateGame: vi.fn(async () => {}),
    setFavorite: vi.fn(async () => {}),
    cancel: vi.fn(async () => {}),
    pickAndImport: vi.fn(async () => {}),
    remove: vi.fn(async () => {}),
    rename: vi.fn(async () => true),
    reveal: vi.fn(async () => {}),
    refresh: vi.fn(async () => {}),
    play: vi.fn(),
    recordPlay: vi.fn(),
    ...overrides,
  };
}

function Providers({ children, library }: { children: ReactNode; library?: LibraryContextValue }) {
  return (
    <LocaleProvider>
      <TooltipProvider>
        <LibraryContext.Provider value={library ?? fakeLibrary()}>{children}</LibraryContext.Provider>
      </TooltipProvider>
    </LocaleProvider>
  );
}

function renderScreen(onNavigate = vi.fn()) {
  render(
    <Providers>
      <CatalogScreen onNavigate={onNavigate} />
    </Providers>,
  );
  return onNavigate;
}

describe("useCatalog requests", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <Providers>{children}</Providers>;
  const flush = () => act(async () => {});

  it("debounces the search: one request 300 ms after the last change; surrounding spaces send nothing", async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useCatalog(), { wrapper });
    await flush();
    expect(gameRequests().map((u) => u.search)).toEqual(["?sort=popular&page=1&limit=30"]);

    for (const text of ["p", "pu", "puz", "puzz", "puzzl", "puzzle"]) {
      act(() => result.current.update({ query: text }));
      act(() => vi.advanceTimersByTime(100));
    }
    expect(gameRequests()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(200));
    await flush();
    expect(gameRequests().map((u) => u.search)).toEqual([
      "?sort=popular&page=1&limit=30",
      "?q=puzzle&sort=popular&page=1&limit=30",
    ]);

    act(() => result.current.update({ query: "puzzle " }));
    act(() => vi.advanceTimersByTime(1000));
    await flush();
    expect(gameRequests()).toHaveLength(2);
    expect(result.current.hasFilters).toBe(true);
  });

  it("a filter change starts again at page 1 with its keys, after several pages were loaded", async () => {
    gamesRoute = (url) => {
      const page = Number(url.searchParams.get("page"));
      return json({ games: [game(page)], total: 9, hasMore: true });
    };
    const { result } = renderHook(() => useCatalog(), { wrapper });
    await waitFor(() => expect(result.current.games).toHaveLength(1));
    act(() => result.current.loadMore());
    await waitFor(() => expect(result.current.games).toHaveLength(2));
    act(() => result.current.loadMore());
    await waitFor(() => expect(result.current.games.map((g) => g.id)).toEqual([1, 2, 3]));

    act(() => result.current.update({ players: "2", category: "racing" }));
    expect(result.current.games).toEqual([]);
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.games).toHaveLength(1));
    expect(gameRequests().at(-1)?.search).toBe("?category=racing&sort=popular&players=2&page=1&limit=30");
    expect(result.current.total).toBe(9);
  });

  it("drops the answer of a replaced request and aborts it", async () => {
    const signals: AbortSignal[] = [];
    let release: (r: Response) => void = () => {};
    gamesRoute = (url) =>
      url.searchParams.get("sort") === "new"
        ? new Promise<Response>((resolve) => (release = resolve))
        : json({ games: [game(7)], total: 1, hasMore: false });
    fetchMock.mockImplementation(async (input: string, init?: RequestInit) => {
      if (init?.signal) signals.push(init.signal);
      const url = new URL(input);
      if (url.pathname.endsWith("/categories")) return json({ categories: [] });
      return gamesRoute(url);
    });
    const { result } = renderHook(() => useCatalog(), { wrapper });
    await waitFor(() => expect(result.current.games).toHaveLength(1));
    act(() => result.current.update({ sort: "new" }));
    act(() => result.current.update({ sort: "popular" }));
    await waitFor(() => expect(result.current.loading).toBe(false));
    await act(async () => release(json({ games: [game(99)], total: 1, hasMore: false })));
    expect(result.current.games.map((g) => g.id)).toEqual([7]);
    expect(signals.filter((s) => s.aborted).length).toBeGreaterThan(0);
  });
});

describe("CatalogScreen", () => {
  it("offline: the offline panel with both buttons, and no request", async () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const onNavigate = renderScreen();
    expect(await screen.findByText("No internet connection")).toBeInTheDocument();
    expect(fetchMock).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Go to library" }));
    expect(onNavigate).toHaveBeenCalledWith("library");
    expect(screen.getByRole("button", { name: "Try again" })).toBeInTheDocument();
  });

  it.each([
    [503, "Taking a quick nap", true],
    [500, "Something went sideways", false],
  ])("status %i shows its panel", async (status, title, toLibrary) => {
    gamesRoute = () => json({}, status);
    renderScreen();
    const panel = await screen.findByRole("status");
    expect(within(panel).getByText(title)).toBeInTheDocument();
    expect(panel.querySelector('img[src="/images/maintenance.png"]') !== null).toBe(status === 503);
    expect(within(panel).queryByRole("button", { name: "Go to library" }) !== null).toBe(toLibrary);
    expect(screen.queryByTestId("result-count")).toBeNull();
  });

  it("a body that is not JSON counts as a server error", async () => {
    gamesRoute = () => new Response("<html>", { status: 200 });
    renderScreen();
    expect(await screen.findByText("Something went sideways")).toBeInTheDocument();
  });

  it("cards: unavailable games, ratings with one decimal, players above one", async () => {
    gamesRoute = () =>
      json({
        games: [
          game(1, { title: "Soon", file: "" }),
          game(2, { title: "Four", rating: 4, ratingCount: 3, players: 2 }),
          game(3, { title: "Unrated", rating: null }),
        ],
        total: 3,
        hasMore: false,
      });
    renderScreen();
    const soon = (await screen.findByRole("button", { name: "Soon" })).closest("article")!;
    expect(within(soon).getByText("Not available yet")).toBeInTheDocument();
    expect(within(soon).getByRole("button", { name: "Add to library: Soon" })).toHaveAttribute("aria-disabled", "true");

    const four = screen.getByRole("button", { name: "Four" }).closest("article")!;
    expect(within(four).getByTestId("rating")).toHaveTextContent("4.0(3)");
    expect(within(four).getByText("2")).toBeInTheDocument();
    expect(within(four).queryByText("Not available yet")).toBeNull();

    const unrated = screen.getByRole("button", { name: "Unrated" }).closest("article")!;
    expect(within(unrated).queryByTestId("rating")).toBeNull();
    expect(screen.getByTestId("result-count")).toHaveTextContent("3 games");
  });

  it("after Load more fails, Try again empties the grid and loads page 1 again", async () => {
    let failPage2 = true;
    gamesRoute = (url) => {
      const page = Number(url.searchParams.get("page"));
      if (page === 2 && failPage2) return json({}, 500);
      return json({ games: [game(page)], total: 2, hasMore: page === 1 });
    };
    renderScreen();
    await userEvent.click(await screen.findByRole("button", { name: "Load more" }));
    const retry = await screen.findByRole("button", { name: "Try again" });
    expect(screen.getByText("Game 1")).toBeInTheDocument();

    failPage2 = false;
    let resolvePage1: () => void = () => {};
    const gate = new Promise<void>((resolve) => (resolvePage1 = resolve));
    const previous = gamesRoute;
    gamesRoute = async (url) => {
      await gate;
      return previous(url);
    };
    await userEvent.click(retry);
    expect(screen.queryByText("Game 1")).toBeNull();
    expect(screen.getAllByTestId("catalog-placeholder")).toHaveLength(10);
    resolvePage1();
    expect(await screen.findByText("Game 1")).toBeInTheDocument();
    expect(gameRequests().at(-1)?.searchParams.get("page")).toBe("1");
  });

  it("with no games: the empty state, and Clear filters when filters are set", async () => {
    gamesRoute = () => json({ games: [], total: 0, hasMore: false });
    renderScreen();
    expect(await screen.findByText("It's a little quiet in here")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
    expect(screen.queryByTestId("result-count")).toBeNull();
    await userEvent.type(screen.getByPlaceholderText("Search games..."), "zzz");
    expect(await screen.findByText("“zzz”")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(screen.getByPlaceholderText("Search games...")).toHaveValue("");
  });
});

describe("GameActionButton", () => {
  const entry = { id: "game-1", title: "Game 1" } as LibraryEntry;

  function renderButton(library: LibraryContextValue, extra: Partial<CatalogGame> = {}) {
    return render(
      <Providers library={library}>
        <GameActionButton game={game(1, extra)} />
      </Providers>,
    );
  }

  it.each<[string, Progress, string]>([
    ["with a total", { id: "game-1", received: 50, total: 200 }, "25%"],
    ["past the total", { id: "game-1", received: 300, total: 200 }, "100%"],
    ["without a total", { id: "game-1", received: 50, total: null }, "…"],
  ])("a running download %s shows its progress and cancels by slug", async (_, progress, text) => {
    const library = fakeLibrary({ downloads: { "game-1": progress }, findBySlug: () => entry });
    renderButton(library);
    expect(screen.getByTestId("download-progress")).toHaveTextContent(text);
    await userEvent.click(screen.getByRole("button", { name: "Cancel the download of Game 1" }));
    expect(library.cancel).toHaveBeenCalledWith("game-1");
  });

  it("update before play; play for a library game; add for the rest", async () => {
    const updating = fakeLibrary({ findBySlug: () => entry, updates: { "game-1": game(1) } });
    const first = renderButton(updating);
    await userEvent.click(screen.getByRole("button", { name: "Update: Game 1" }));
    expect(updating.updateGame).toHaveBeenCalledWith(entry);
    first.unmount();

    const playing = fakeLibrary({ findBySlug: (slug) => (slug === "game-1" ? entry : undefined) });
    const second = renderButton(playing);
    await userEvent.click(screen.getByRole("button", { name: "Play: Game 1" }));
    expect(playing.play).toHaveBeenCalledWith(entry);
    second.unmount();

    const adding = fakeLibrary();
    renderButton(adding);
    await userEvent.click(screen.getByRole("button", { name: "Add to library: Game 1" }));
    expect(adding.download).toHaveBeenCalledWith(expect.objectContaining({ slug: "game-1" }));
  });
});
