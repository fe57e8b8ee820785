import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { catalogFetch, fetchCategories, fetchGame, fetchGames, fetchGamesBySlugs, isAbortError } from "./catalog";
import { ApiError } from "./native";
import { SITE_ORIGIN } from "./site";

const API = `${SITE_ORIGIN}/api/v1`;

function answer(body: unknown, status = 200): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
}

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fetchMock = vi.fn(async () => answer({ games: [], total: 0, hasMore: false }));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const requested = () => fetchMock.mock.calls.map(([url]) => String(url));

describe("request URLs", () => {
  it.each([
    [{ q: "puzzle", sort: "popular", page: 1, limit: 30 }, "/games?q=puzzle&sort=popular&page=1&limit=30"],
    [
      { q: "  space  cat ", category: "racing", sort: "new", players: 2, page: 3, limit: 30 },
      "/games?q=space++cat&category=racing&sort=new&players=2&page=3&limit=30",
    ],
    [{ q: "   ", category: "", sort: "top-rated", page: 1, limit: 30 }, "/games?sort=top-rated&page=1&limit=30"],
    [{ q: "a&b=c", sort: "popular", page: 1, limit: 30 }, "/games?q=a%26b%3Dc&sort=popular&page=1&limit=30"],
  ] as const)("fetchGames %o", async (params, path) => {
    await fetchGames(params);
    expect(requested()).toEqual([API + path]);
  });

  it("fetchGamesBySlugs joins the slugs into one form-encoded key, and skips the request for none", async () => {
    fetchMock.mockResolvedValueOnce(answer({ games: [{ slug: "a" }] }));
    expect(await fetchGamesBySlugs(["a", "b-c", "d"])).toEqual([{ slug: "a" }]);
    expect(await fetchGamesBySlugs([])).toEqual([]);
    expect(requested()).toEqual([`${API}/games?slugs=a%2Cb-c%2Cd`]);
  });

  it("fetchGame encodes the slug as a path component; fetchCategories answers the list", async () => {
    fetchMock.mockResolvedValueOnce(answer({ game: { slug: "a b/c" } }));
    fetchMock.mockResolvedValueOnce(answer({ categories: [{ slug: "racing", name: "Racing" }] }));
    expect(await fetchGame("a b/c")).toEqual({ slug: "a b/c" });
    expect(await fetchCategories()).toEqual([{ slug: "racing", name: "Racing" }]);
    expect(requested()).toEqual([`${API}/games/a%20b%2Fc`, `${API}/categories`]);
  });

  it("passes the abort signal to the request", async () => {
    const controller = new AbortController();
    await fetchGames({ page: 1 }, controller.signal);
    expect(fetchMock.mock.calls[0][1]).toEqual({ signal: controller.signal });
  });
});

describe("failures", () => {
  const kindOf = (p: Promise<unknown>) =>
    p.then(
      () => "ok",
      (e: unknown) => (e instanceof ApiError ? e.kind : e),
    );

  it("offline: every request function fails at once and sends nothing", async () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    for (const call of [
      () => fetchGames({ page: 1 }),
      () => fetchGamesBySlugs(["a"]),
      () => fetchGame("a"),
      () => fetchCategories(),
    ]) {
      expect(await kindOf(call())).toBe("offline");
    }
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    [503, "maintenance"],
    [500, "server"],
    [404, "server"],
    [302, "server"],
  ])("status %i gives %s", async (status, kind) => {
    fetchMock.mockResolvedValueOnce(answer({}, status));
    expect(await kindOf(catalogFetch("/categories"))).toBe(kind);
  });

  it("a request that fails before an answer is offline; an abort passes unchanged", async () => {
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    expect(await kindOf(fetchCategories())).toBe("offline");

    const abort = new DOMException("The operation was aborted.", "AbortError");
    fetchMock.mockRejectedValueOnce(abort);
    const error = await fetchCategories().catch((e: unknown) => e);
    expect(error).toBe(abort);
    expect(isAbortError(error)).toBe(true);
    expect(isAbortError(new ApiError("offline"))).toBe(false);
    expect(isAbortError(null)).toBe(false);
  });

  it("a body that is not JSON fails with the parse error", async () => {
    fetchMock.mockResolvedValueOnce(answer("<html>oops</html>"));
    const error = await catalogFetch("/categories").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SyntaxError);
  });
});
