import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { fetchGame } from "@/lib/catalog";
import { ApiError } from "@/lib/native";
import type { LibraryEntry } from "@/lib/types";
import { installFakeShell } from "@/test/fake-shell";
import { toast } from "sonner";
import { expectEngineStart } from "@/player/engine";
import { DeepLinkHandler, parseDeepLink, resetDeepLinksForTests } from "./DeepLinkHandler";

vi.mock("@/lib/catalog", () => ({ fetchGame: vi.fn() }));
vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));
vi.mock("@/player/engine", () => ({ expectEngineStart: vi.fn() }));

describe("parseDeepLink", () => {
  it.each([
    ["tevrasol://play/some-game", "some-game"],
    ["tevrasol://play/some-game/extra?x=1#f", "some-game"],
    ["tevrasol://play/some%2Dgame", "some-game"],
    ["tevrasol://play/Some-Game", null],
    [`tevrasol://play/${"a".repeat(121)}`, null],
    [`tevrasol://play/${"a".repeat(120)}`, "a".repeat(120)],
    ["tevrasol://open/some-game", null],
    ["tevrasol://play/", null],
    ["tevrasol://play/%E0%A4%A", null],
    ["https://play/some-game", null],
    ["not a url", null],
  ])("%s -> %s", (link, slug) => {
    expect(parseDeepLink(link)).toBe(slug);
  });
});

const OWNED = { id: "owned", slug: "owned", title: "Owned" } as LibraryEntry;

function libraryWith(overrides: Partial<LibraryContextValue> = {}): LibraryContextValue {
  return {
    loaded: true,
    games: [OWNED],
    downloads: {},
    findBySlug: (slug: string) => (slug === OWNED.slug ? OWNED : undefined),
    play: vi.fn(),
    download: vi.fn(),
    ...overrides,
  } as unknown as LibraryContextValue;
}

function renderHandler(library: LibraryContextValue) {
  const view = render(
    <LocaleProvider>
      <LibraryContext.Provider value={library}>
        <DeepLinkHandler enabled />
      </LibraryContext.Provider>
    </LocaleProvider>,
  );
  const rerender = (next: LibraryContextValue) =>
    view.rerender(
      <LocaleProvider>
        <LibraryContext.Provider value={next}>
          <DeepLinkHandler enabled />
        </LibraryContext.Provider>
      </LocaleProvider>,
    );
  return { ...view, rerender };
}

function shellWithLinks(links: string[] | null) {
  const shell = installFakeShell({ services: { "deepLink.getCurrent": () => links, "log.write": () => null } });
  const handlers: Record<string, (payload: unknown) => void> = {};
  shell.bridge.listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    handlers[event] = handler;
    return () => delete handlers[event];
  }) as never;
  return { shell, handlers };
}

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  resetDeepLinksForTests();
  vi.mocked(fetchGame).mockReset();
  vi.mocked(toast.error).mockReset();
});
afterEach(() => vi.clearAllMocks());

describe("DeepLinkHandler", () => {
  it("plays a game of the library at once from the start links", async () => {
    shellWithLinks(["bad", "tevrasol://play/owned", "tevrasol://play/other"]);
    const library = libraryWith();
    renderHandler(library);
    await waitFor(() => expect(library.play).toHaveBeenCalledWith(OWNED));
    expect(fetchGame).not.toHaveBeenCalled();
  });

  it("holds a link until the library has loaded, keeping only the last one; the engine warms meanwhile", async () => {
    const { handlers } = shellWithLinks(null);
    vi.mocked(fetchGame).mockResolvedValue({ id: 1, slug: "second", title: "Second", players: 1, file: null });
    const loading = libraryWith({ loaded: false });
    const { rerender } = renderHandler(loading);
    await waitFor(() => expect(handlers["deep-link-new-url"]).toBeDefined());
    handlers["deep-link-new-url"](["bad", "tevrasol://open/x"]);
    expect(expectEngineStart).not.toHaveBeenCalled();
    handlers["deep-link-new-url"](["tevrasol://play/first"]);
    expect(expectEngineStart).toHaveBeenCalledTimes(1);
    handlers["deep-link-new-url"](["tevrasol://play/second"]);
    expect(fetchGame).not.toHaveBeenCalled();
    rerender(libraryWith({ loaded: true }));
    expect(await screen.findByText("This game isn't ready to download yet.")).toBeInTheDocument();
    expect(fetchGame).toHaveBeenCalledTimes(1);
    expect(fetchGame).toHaveBeenCalledWith("second");
    expect(screen.queryByRole("button", { name: "Download and play" })).not.toBeInTheDocument();
  });

  it("offers to download and play, and plays the new entry", async () => {
    const { handlers } = shellWithLinks(null);
    const entry = { id: "new-game", slug: "new-game", title: "New" } as LibraryEntry;
    vi.mocked(fetchGame).mockResolvedValue({ id: 2, slug: "new-game", title: "New", players: 1, file: "https://x/g.swf" });
    const library = libraryWith({ download: vi.fn(async () => entry) });
    renderHandler(library);
    await waitFor(() => expect(handlers["deep-link-new-url"]).toBeDefined());
    handlers["deep-link-new-url"](["tevrasol://play/new-game"]);
    (await screen.findByRole("button", { name: "Download and play" })).click();
    await waitFor(() => expect(library.play).toHaveBeenCalledWith(entry));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("tells offline apart from every other failure, and ignores unknown tray ids", async () => {
    const { handlers } = shellWithLinks(null);
    const library = libraryWith();
    renderHandler(library);
    await waitFor(() => expect(handlers["tray-play"]).toBeDefined());
    vi.mocked(fetchGame).mockRejectedValueOnce(new ApiError("offline"));
    handlers["deep-link-new-url"](["tevrasol://play/gone"]);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("You need an internet connection to open this game."));
    vi.mocked(fetchGame).mockRejectedValueOnce(new ApiError("server"));
    handlers["deep-link-new-url"](["tevrasol://play/gone"]);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("This game couldn't be found."));
    // A successful answer that holds no game is a bad answer, not a dialog.
    vi.mocked(fetchGame).mockResolvedValueOnce(undefined as never);
    handlers["deep-link-new-url"](["tevrasol://play/gone"]);
    await waitFor(() => expect(toast.error).toHaveBeenCalledTimes(3));
    expect(toast.error).toHaveBeenLastCalledWith("This game couldn't be found.");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    handlers["tray-play"]("missing");
    handlers["tray-play"]("owned");
    expect(library.play).toHaveBeenCalledTimes(1);
    expect(library.play).toHaveBeenCalledWith(OWNED);
  });
});
