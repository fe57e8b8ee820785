import { act, configure, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { fetchGamesBySlugs } from "@/lib/catalog";
import { resetStoresForTests } from "@/lib/store";
import type { LibraryEntry } from "@/lib/types";
import { installFakeShell } from "@/test/fake-shell";
import { entry } from "@/test/library-fixtures";
import { useLibrary, type LibraryContextValue } from "./context";
import { LibraryProvider } from "./LibraryProvider";
import { LibraryScreen } from "./LibraryScreen";

vi.mock("sonner", async (original) => ({
  ...(await original<typeof import("sonner")>()),
  toast: { success: vi.fn(), error: vi.fn() },
}));
vi.mock("@/lib/catalog", () => ({ fetchGamesBySlugs: vi.fn(async () => []) }));

let lib: LibraryContextValue;
function Probe() {
  lib = useLibrary();
  return null;
}

type Handler = (args: Record<string, unknown>) => unknown;

function show(
  commands: Record<string, Handler>,
  props: { favoritesOnly?: boolean; sort?: "added" | "name" | "recent" | "playtime" } = {},
  services: Record<string, Handler> = {},
) {
  // The library folder is there unless a test says otherwise.
  const shell = installFakeShell({ commands: { library_usage: () => 0, ...commands }, services });
  const onChange = vi.fn();
  const onNavigate = vi.fn();
  render(
    <LocaleProvider>
      <LibraryProvider dir="/lib" enabled onPlay={() => {}}>
        <TooltipProvider>
          <LibraryScreen
            sort={props.sort ?? "added"}
            favoritesOnly={props.favoritesOnly ?? false}
            dir="/lib"
            onChange={onChange}
            onNavigate={onNavigate}
          />
          <Probe />
        </TooltipProvider>
      </LibraryProvider>
    </LocaleProvider>,
  );
  return { shell, onChange, onNavigate };
}

const cards = () => screen.queryAllByTestId("library-card");
const cardOf = (title: string) => cards().find((card) => within(card).queryByRole("heading", { name: title }))!;

// Menus, dialogs and listings settle slowly on a busy machine.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  resetStoresForTests();
  localStorage.setItem("tevrasol:locale", "en");
  vi.clearAllMocks();
});

// Menus and dialogs driven through user events are slow on a busy machine.
describe("LibraryScreen", { timeout: 20_000 }, () => {
  it("shows placeholders until the first listing, then the empty state", async () => {
    let answer!: (list: LibraryEntry[]) => void;
    const user = userEvent.setup();
    const { onNavigate } = show({ library_list: () => new Promise((resolve) => (answer = resolve)) });
    expect(screen.getByTestId("library-placeholders").children).toHaveLength(5);
    expect(screen.getByText("Your games, ready to play offline.")).toBeInTheDocument();
    await act(async () => answer([]));
    expect(screen.getByRole("heading", { name: "Your library is empty" })).toBeInTheDocument();
    expect(screen.getByText("You can also drag and drop SWF files onto the window.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Browse catalog" }));
    expect(onNavigate).toHaveBeenCalledWith("catalog");
    expect(screen.getAllByRole("button", { name: "Add SWF" })).toHaveLength(1);
  });

  it.each([
    ["not there (an unplugged drive)", "not-found", "Your library folder isn't there"],
    ["not readable", "Permission denied", "Your library folder can't be opened"],
  ])("tells a library folder that is %s from an empty library", async (_, error, title) => {
    let games: LibraryEntry[] = [];
    let usage: Handler = () => {
      throw error;
    };
    const user = userEvent.setup();
    const { onChange } = show(
      { library_list: () => games, library_usage: (args) => usage(args) },
      {},
      { "dialog.open": () => "/elsewhere" },
    );
    expect(await screen.findByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("/lib");
    expect(screen.queryByRole("heading", { name: "Your library is empty" })).not.toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    expect(onChange).toHaveBeenCalledWith({ libraryDir: "/elsewhere" });

    // The drive is back: trying again lists its games.
    games = [entry("back", { title: "Back" })];
    usage = () => 3;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("marks only the game whose catalogue file changed as updatable", async () => {
    vi.mocked(fetchGamesBySlugs).mockResolvedValue([
      { id: 1, slug: "same", title: "Same", players: 1, file: "https://site.test/files/same.swf" },
      { id: 2, slug: "changed", title: "Changed", players: 1, file: "https://site.test/files/changed-2.swf" },
    ]);
    const user = userEvent.setup();
    show({ library_list: () => [entry("same", { title: "Same" }), entry("changed", { title: "Changed" })] });
    await waitFor(() => expect(within(cardOf("Changed")).getByText("Update available")).toBeInTheDocument());
    expect(screen.getByText("2 games ready to play offline.")).toBeInTheDocument();
    expect(within(cardOf("Same")).queryByText("Update available")).not.toBeInTheDocument();
    await user.click(within(cardOf("Same")).getByRole("button", { name: /^More options for / }));
    expect(screen.queryByRole("menuitem", { name: "Update" })).not.toBeInTheDocument();
    await user.keyboard("{Escape}");
    await user.click(within(cardOf("Changed")).getByRole("button", { name: /^More options for / }));
    expect(await screen.findByRole("menuitem", { name: "Update" })).toBeInTheDocument();
  });

  it("a game with the id constructor is neither downloading, updatable nor played", async () => {
    const user = userEvent.setup();
    show({ library_list: () => [entry("constructor", { title: "Constructor" })] });
    await screen.findByRole("heading", { name: "Constructor" });
    const card = cardOf("Constructor");
    expect(within(card).getByRole("button", { name: /^Play: / })).toBeInTheDocument();
    expect(within(card).queryByText("0%")).not.toBeInTheDocument();
    expect(within(card).queryByText(/min/)).not.toBeInTheDocument();
    await user.click(within(card).getByRole("button", { name: /^More options for / }));
    expect(await screen.findByRole("menuitem", { name: "Show in folder" })).toBeInTheDocument();
    expect(screen.queryByRole("menuitem", { name: "Update" })).not.toBeInTheDocument();
  });

  it("tells an empty favourites list from a search without results", async () => {
    const user = userEvent.setup();
    const games = () => [entry("a", { title: "Space Race" }), entry("b", { title: "Tetra", favorite: true })];
    const { onChange } = show({ library_list: games }, { favoritesOnly: false });
    await waitFor(() => expect(cards()).toHaveLength(2));
    const search = screen.getByRole("searchbox", { name: "Search your library..." });
    await user.type(search, "  SPACE ");
    expect(cards().map((c) => within(c).getByRole("heading").textContent)).toEqual(["Space Race"]);
    await user.type(search, "x");
    expect(screen.getByText("No games match this search.")).toBeInTheDocument();
    const toggle = screen.getByRole("button", { name: "Favorites" });
    expect(toggle).toHaveAttribute("aria-pressed", "false");
    await user.click(toggle);
    expect(onChange).toHaveBeenCalledWith({ favoritesOnly: true });
  });

  it("shows the no-favourites line with favourites only and no search", async () => {
    show({ library_list: () => [entry("a")] }, { favoritesOnly: true });
    expect(await screen.findByText("No favorites yet. Click the star on a game's cover to add one.")).toBeInTheDocument();
  });

  it("renaming to the same title after trimming closes without a command", async () => {
    const user = userEvent.setup();
    const { shell } = show({ library_list: () => [entry("local-a", { source: "local", slug: null, category: null, title: "Mine" })] });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(within(cardOf("Mine")).getByText("Your file")).toBeInTheDocument();
    await user.click(within(cardOf("Mine")).getByRole("button", { name: /^More options for / }));
    await user.click(await screen.findByRole("menuitem", { name: "Rename" }));
    const field = await screen.findByRole("textbox", { name: "Game name" });
    expect(field).toHaveFocus();
    expect(field).toHaveValue("Mine");
    await user.type(field, "  ");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(shell.calls.some(([, name]) => name === "library_update")).toBe(false);
  });

  it("a finished update says the game was updated", async () => {
    vi.mocked(fetchGamesBySlugs).mockResolvedValue([
      { id: 1, slug: "racer", title: "Racer", players: 1, file: "https://site.test/files/racer-2.swf" },
    ]);
    const user = userEvent.setup();
    show({
      library_list: () => [entry("racer", { title: "Racer" })],
      library_download: () => entry("racer", { title: "Racer", fileUrl: "https://site.test/files/racer-2.swf" }),
    });
    await waitFor(() => expect(lib.updates.racer).toBeDefined());
    await user.click(within(cardOf("Racer")).getByRole("button", { name: /^More options for / }));
    await user.click(await screen.findByRole("menuitem", { name: "Update" }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Racer was updated."));
    expect(toast.success).toHaveBeenCalledTimes(1);
    expect(within(cardOf("Racer")).queryByText("Update available")).not.toBeInTheDocument();
  });

  it("shows small games in KB and never 0 for a non-empty game", async () => {
    show({
      library_list: () => [
        entry("tiny", { title: "Tiny", size: 300 }),
        entry("small", { title: "Small", size: 20_480 }),
        entry("big", { title: "Big", size: 15_204_352 }),
      ],
    });
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(within(cardOf("Tiny")).getByText("1 KB")).toBeInTheDocument();
    expect(within(cardOf("Small")).getByText("20 KB")).toBeInTheDocument();
    expect(within(cardOf("Big")).getByText("14.5 MB")).toBeInTheDocument();
  });

  it("a cancelled update shows no toast and the card returns to Play", async () => {
    vi.mocked(fetchGamesBySlugs).mockResolvedValue([
      { id: 1, slug: "racer", title: "Racer", players: 1, file: "https://site.test/files/racer-2.swf" },
    ]);
    let reject!: (reason: unknown) => void;
    const user = userEvent.setup();
    const { shell } = show({
      library_list: () => [entry("racer", { title: "Racer" })],
      library_download: () => new Promise((_, no) => (reject = no)),
    });
    await waitFor(() => expect(lib.updates.racer).toBeDefined());
    await user.click(within(cardOf("Racer")).getByRole("button", { name: /^More options for / }));
    await user.click(await screen.findByRole("menuitem", { name: "Update" }));
    await waitFor(() => expect(within(cardOf("Racer")).getByText("0%")).toBeInTheDocument());
    expect(within(cardOf("Racer")).queryByRole("button", { name: /^Play: / })).not.toBeInTheDocument();
    expect(within(cardOf("Racer")).queryByText("Update available")).not.toBeInTheDocument();
    await act(async () => shell.emit("library-progress", { id: "racer", received: 3, total: 4 }));
    expect(within(cardOf("Racer")).getByText("75%")).toBeInTheDocument();
    await act(async () => reject("cancelled"));
    expect(within(cardOf("Racer")).getByRole("button", { name: /^Play: / })).toBeInTheDocument();
    expect(within(cardOf("Racer")).getByText("Update available")).toBeInTheDocument();
    expect(toast.error).not.toHaveBeenCalled();
  });
});
