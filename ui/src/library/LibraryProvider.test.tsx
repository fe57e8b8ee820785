import { act, configure, render, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import { fetchGamesBySlugs } from "@/lib/catalog";
import { ApiError } from "@/lib/native";
import { resetStoresForTests } from "@/lib/store";
import type { CatalogGame, LibraryEntry } from "@/lib/types";
import { installFakeShell, type FakeShell } from "@/test/fake-shell";
import { entry } from "@/test/library-fixtures";
import { useLibrary, type LibraryContextValue } from "./context";
import { LibraryProvider } from "./LibraryProvider";

vi.mock("sonner", async (original) => ({
  ...(await original<typeof import("sonner")>()),
  toast: { success: vi.fn(), error: vi.fn() },
}));
vi.mock("@/lib/catalog", () => ({ fetchGamesBySlugs: vi.fn(async () => []) }));

const fetchBySlugs = vi.mocked(fetchGamesBySlugs);
const success = vi.mocked(toast.success);
const failure = vi.mocked(toast.error);

let lib: LibraryContextValue;
function Probe() {
  lib = useLibrary();
  return null;
}

type Handler = (args: Record<string, unknown>) => unknown;

function start(
  commands: Record<string, Handler>,
  options: { services?: Record<string, Handler>; dir?: string | null; stores?: FakeShell["stores"] } = {},
) {
  const shell = installFakeShell({ commands, services: options.services, stores: options.stores });
  const onPlay = vi.fn();
  const view = render(
    <LocaleProvider>
      <LibraryProvider dir={options.dir === undefined ? "/lib" : options.dir} enabled onPlay={onPlay}>
        <Probe />
      </LibraryProvider>
    </LocaleProvider>,
  );
  return { shell, onPlay, view };
}

const commandCalls = (shell: FakeShell, name: string) =>
  shell.calls.filter(([kind, command]) => kind === "invoke" && command === name).map(([, , args]) => args);

const catalogGame = (slug: string, fields: Partial<CatalogGame> = {}): CatalogGame => ({
  id: slug,
  slug,
  title: `The ${slug}`,
  description: null,
  category: { slug: "arcade", name: "Arcade" },
  players: 1,
  thumbnail: `https://site.test/thumbs/${slug}.png`,
  file: `https://site.test/files/${slug}.swf`,
  ...fields,
});

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Menus, dialogs and listings settle slowly on a busy machine.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  resetStoresForTests();
  localStorage.setItem("tevrasol:locale", "en");
  vi.clearAllMocks();
  fetchBySlugs.mockImplementation(async () => []);
});

describe("useLibrary", () => {
  it("refuses to work outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useLibrary must be used within LibraryProvider");
  });
});

describe("listing and the catalogue comparison", () => {
  it("reports an update only for a changed file URL and back-fills missing links in place", async () => {
    const same = entry("same");
    const changed = entry("changed");
    const bare = entry("bare", { thumbnailUrl: null });
    const local = entry("local-x", { source: "local", slug: null });
    fetchBySlugs.mockResolvedValue([
      catalogGame("same"),
      catalogGame("changed", { file: "https://site.test/files/changed-v2.swf" }),
      catalogGame("bare", { file: "https://site.test/files/bare-v2.swf" }),
    ]);
    const { shell } = start({
      library_list: () => [same, bare, changed, local],
      library_update: ({ id, patch }) => ({ ...bare, id: id as string, ...(patch as object) }),
    });
    await waitFor(() => expect(Object.keys(lib.updates)).toEqual(["changed"]));
    expect(fetchBySlugs).toHaveBeenCalledWith(["same", "bare", "changed"]);
    expect(commandCalls(shell, "library_update")).toEqual([
      { dir: "/lib", id: "bare", patch: { thumbnailUrl: "https://site.test/thumbs/bare.png" } },
    ]);
    expect(lib.games.map((g) => g.id)).toEqual(["same", "bare", "changed", "local-x"]);
    expect(lib.games[1].thumbnailUrl).toBe("https://site.test/thumbs/bare.png");
    expect(lib.loaded).toBe(true);
  });

  it("a failing catalogue leaves the listing as it is, and no catalogue game means no request", async () => {
    fetchBySlugs.mockRejectedValue(new ApiError("offline"));
    start({ library_list: () => [entry("a", { thumbnailUrl: null })] });
    await waitFor(() => expect(lib.loaded).toBe(true));
    await act(async () => {});
    expect(lib.games[0].thumbnailUrl).toBeNull();
    expect(lib.updates).toEqual({});

    fetchBySlugs.mockClear();
    start({ library_list: () => [entry("local-a", { source: "local", slug: null })] });
    await waitFor(() => expect(lib.games).toHaveLength(1));
    expect(fetchBySlugs).not.toHaveBeenCalled();
  });

  it("without a folder nothing is listed", async () => {
    const { shell } = start({ library_list: () => [entry("a")] }, { dir: null });
    await act(async () => {});
    expect(commandCalls(shell, "library_list")).toEqual([]);
    expect(lib.loaded).toBe(false);
  });
});

describe("downloads", () => {
  it("tracks progress by slug, puts the new game first and clears its update", async () => {
    const old = entry("racer", { fileUrl: "https://site.test/files/racer-old.swf" });
    fetchBySlugs.mockResolvedValue([catalogGame("racer")]);
    const answer = deferred<LibraryEntry>();
    const { shell } = start({ library_list: () => [entry("other"), old], library_download: () => answer.promise });
    await waitFor(() => expect(lib.updates.racer).toBeDefined());

    let result: Promise<void>;
    act(() => {
      result = lib.updateGame(old);
    });
    expect(lib.downloads).toEqual({ racer: { id: "racer", received: 0, total: null } });
    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("library-progress", expect.any(Function)));
    act(() => {
      shell.emit("library-progress", { id: "racer", received: 50, total: 200 });
      shell.emit("library-progress", { id: "stranger", received: 1, total: 2 });
    });
    expect(lib.downloads).toEqual({ racer: { id: "racer", received: 50, total: 200 } });
    expect(commandCalls(shell, "library_download")[0]).toMatchObject({
      dir: "/lib",
      game: { slug: "racer", title: "The racer", fileUrl: "https://site.test/files/racer.swf" },
    });

    const fresh = entry("racer", { title: "The racer" });
    await act(async () => {
      answer.resolve(fresh);
      await result;
    });
    expect(lib.games.map((g) => [g.id, g.fileUrl])).toEqual([
      ["racer", "https://site.test/files/racer.swf"],
      ["other", "https://site.test/files/other.swf"],
    ]);
    expect(lib.updates).toEqual({});
    expect(lib.downloads).toEqual({});
    expect(success).toHaveBeenCalledWith("The racer was updated.");
  });

  it.each([
    ["cancelled", null],
    ["network", "Download failed. Check your internet connection."],
    ["disk full", "Something went wrong."],
  ])("a download failing with %j shows %j and drops its tracker", async (code, message) => {
    const answer = deferred<LibraryEntry>();
    const { shell } = start({
      library_list: () => [],
      library_download: () => answer.promise,
      library_cancel: () => null,
    });
    let result: Promise<LibraryEntry | null>;
    act(() => {
      result = lib.download(catalogGame("puzzler"));
    });
    await act(async () => {
      await lib.cancel("puzzler");
    });
    expect(commandCalls(shell, "library_cancel")).toEqual([{ id: "puzzler" }]);
    await act(async () => {
      answer.reject(code);
      expect(await result).toBeNull();
    });
    expect(lib.downloads).toEqual({});
    expect(lib.games).toEqual([]);
    if (message) expect(failure).toHaveBeenCalledWith(message, { description: "The puzzler" });
    else expect(failure).not.toHaveBeenCalled();
  });

  it("a second download of a running slug says busy and keeps the first one's tracker", async () => {
    const first = deferred<LibraryEntry>();
    let calls = 0;
    start({
      library_list: () => [],
      library_download: () => (++calls === 1 ? first.promise : Promise.reject("busy")),
    });
    act(() => {
      void lib.download(catalogGame("racer"));
    });
    await act(async () => {
      expect(await lib.download(catalogGame("racer"))).toBeNull();
    });
    expect(failure).toHaveBeenCalledWith("This game is already downloading.", { description: "The racer" });
    expect(lib.downloads.racer).toBeDefined();
    await act(async () => first.resolve(entry("racer")));
    expect(lib.downloads).toEqual({});
  });

  it("a game without a file is not downloaded", async () => {
    const { shell } = start({ library_list: () => [] });
    await act(async () => {
      expect(await lib.download(catalogGame("soon", { file: null }))).toBeNull();
    });
    expect(commandCalls(shell, "library_download")).toEqual([]);
    expect(lib.downloads).toEqual({});
  });
});

describe("imports", () => {
  const importer: Handler = ({ path }) => {
    if ((path as string).includes("broken")) throw "invalid-swf";
    const name = (path as string).split("/").pop()!.replace(/\.swf$/i, "").toLowerCase();
    return entry(`local-${name}`, { source: "local", slug: null, category: null, addedAt: 2000 });
  };

  it("a drop imports the SWF files among the paths one after another", async () => {
    const { shell } = start({ library_list: () => [entry("a")], library_import: importer });
    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("drag-drop", expect.any(Function)));
    await waitFor(() => expect(lib.loaded).toBe(true));
    await act(async () => {
      shell.emit("drag-drop", { type: "drop", paths: ["/x/One.SWF", "/x/notes.txt", "/x/two.swf"], position: { x: 1, y: 1 } });
    });
    await waitFor(() => expect(success).toHaveBeenCalledWith("2 SWF files added to your library."));
    expect(commandCalls(shell, "library_import")).toEqual([
      { dir: "/lib", path: "/x/One.SWF" },
      { dir: "/lib", path: "/x/two.swf" },
    ]);
    expect(lib.games.map((g) => g.id)).toEqual(["local-two", "local-one", "a"]);
  });

  it("a drop without SWF files imports nothing; a failing file does not stop the next", async () => {
    const { shell } = start({ library_list: () => [], library_import: importer });
    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("drag-drop", expect.any(Function)));
    await act(async () => shell.emit("drag-drop", { type: "drop", paths: ["/x/a.txt", "/x/b.swf.zip"] }));
    expect(failure).toHaveBeenCalledWith("This isn't a valid Flash (SWF) file.");
    expect(commandCalls(shell, "library_import")).toEqual([]);

    failure.mockClear();
    await act(async () => shell.emit("drag-drop", { type: "drop", paths: ["/x/broken.swf", "/x/fine.swf"] }));
    // One toast counts both and names the refused file; no success toast to hide it behind.
    await waitFor(() =>
      expect(failure).toHaveBeenCalledWith(
        "1 SWF file added, 1 file refused",
        expect.objectContaining({ description: "broken.swf: This isn't a valid Flash (SWF) file." }),
      ),
    );
    expect(success).not.toHaveBeenCalled();
    expect(lib.games.map((g) => g.id)).toEqual(["local-fine"]);

    failure.mockClear();
    await act(async () => shell.emit("drag-drop", { type: "drop", paths: ["/x/broken.swf", "/y/broken-too.swf"] }));
    await waitFor(() =>
      expect(failure).toHaveBeenCalledWith("2 files couldn't be added", {
        description: "broken.swf: This isn't a valid Flash (SWF) file.\nbroken-too.swf: This isn't a valid Flash (SWF) file.",
        duration: 10_000,
        classNames: { description: "whitespace-pre-line" },
      }),
    );
  });

  it("dragging shows the overlay state only for SWF files", async () => {
    const { shell } = start({ library_list: () => [] });
    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("drag-drop", expect.any(Function)));
    act(() => shell.emit("drag-drop", { type: "enter", paths: ["/x/a.png", "/x/b.txt"] }));
    expect(lib.dragging).toBe(false);
    act(() => shell.emit("drag-drop", { type: "enter", paths: ["/x/a.png", "/x/game.Swf"] }));
    expect(lib.dragging).toBe(true);
    act(() => shell.emit("drag-drop", { type: "over", paths: [] }));
    expect(lib.dragging).toBe(true);
    act(() => shell.emit("drag-drop", { type: "leave", paths: [] }));
    expect(lib.dragging).toBe(false);
  });

  it("the picker asks for SWF files and a cancel does nothing", async () => {
    let picked: unknown = ["/x/pick.swf"];
    const { shell } = start(
      { library_list: () => [], library_import: importer },
      { services: { "dialog.open": () => picked } },
    );
    await act(async () => lib.pickAndImport());
    expect(shell.calls.find(([, name]) => name === "dialog.open")?.[2]).toEqual({
      title: "Choose the SWF files to add",
      multiple: true,
      directory: false,
      filters: [{ name: "Flash (SWF)", extensions: ["swf"] }],
    });
    expect(lib.games.map((g) => g.id)).toEqual(["local-pick"]);
    picked = null;
    await act(async () => lib.pickAndImport());
    expect(commandCalls(shell, "library_import")).toHaveLength(1);
  });
});

describe("game operations", () => {
  it("a failed favourite puts the star back and tells why", async () => {
    const update = deferred<LibraryEntry>();
    start({ library_list: () => [entry("a")], library_update: () => update.promise });
    await waitFor(() => expect(lib.games).toHaveLength(1));
    let done: Promise<void>;
    act(() => {
      done = lib.setFavorite(lib.games[0], true);
    });
    expect(lib.games[0].favorite).toBe(true);
    await act(async () => {
      update.reject("not-found");
      await done;
    });
    expect(lib.games[0].favorite).toBe(false);
    expect(failure).toHaveBeenCalledWith("Something went wrong.");
  });

  it("rename answers whether the title was stored", async () => {
    let fail = false;
    start({
      library_list: () => [entry("local-a", { source: "local", title: "Old" })],
      library_update: ({ patch }) => {
        if (fail) throw "invalid-title";
        return entry("local-a", { source: "local", title: (patch as { title: string }).title });
      },
    });
    await waitFor(() => expect(lib.games).toHaveLength(1));
    await act(async () => expect(await lib.rename(lib.games[0], "New")).toBe(true));
    expect(lib.games[0].title).toBe("New");
    fail = true;
    await act(async () => expect(await lib.rename(lib.games[0], "x".repeat(101))).toBe(false));
    expect(failure).toHaveBeenCalledWith("The game name can't be empty.");
  });

  it("remove drops the game and its activity; a failed remove lists again", async () => {
    let fail = false;
    let listed = 0;
    const { shell } = start(
      {
        library_list: () => (++listed, [entry("a", { title: "Alpha" }), entry("b")]),
        library_remove: () => {
          if (fail) throw "Permission denied (os error 13)";
          return null;
        },
      },
      { stores: { "activity.json": { a: { lastPlayed: 5, playTime: 60 } } } },
    );
    await waitFor(() => expect(lib.activity.a).toBeDefined());
    await waitFor(() => expect(lib.games).toHaveLength(2));
    await act(async () => lib.remove(lib.games[0]));
    expect(lib.games.map((g) => g.id)).toEqual(["b"]);
    expect(lib.activity).toEqual({});
    await waitFor(() => expect(shell.stores["activity.json"]).toEqual({}));
    expect(success).toHaveBeenCalledWith("Alpha was removed from your library.");

    fail = true;
    const before = listed;
    await act(async () => lib.remove(lib.games[0]));
    expect(failure).toHaveBeenCalledWith("Something went wrong.");
    expect(listed).toBe(before + 1);
    expect(lib.games.map((g) => g.id)).toEqual(["a", "b"]);
  });

  it("recordPlay adds the seconds and stamps the time", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_900);
    const { shell } = start(
      { library_list: () => [] },
      { stores: { "activity.json": { a: { lastPlayed: 5, playTime: 60 } } } },
    );
    await waitFor(() => expect(lib.activity.a).toBeDefined());
    act(() => lib.recordPlay("a", 30));
    act(() => lib.recordPlay("b", -4));
    expect(lib.activity).toEqual({
      a: { lastPlayed: 1_700_000_000, playTime: 90 },
      b: { lastPlayed: 1_700_000_000, playTime: 0 },
    });
    await waitFor(() => expect(shell.stores["activity.json"].a).toEqual({ lastPlayed: 1_700_000_000, playTime: 90 }));
  });

  it("play hands the entry to the frame", async () => {
    const { onPlay } = start({ library_list: () => [entry("a")] });
    await waitFor(() => expect(lib.games).toHaveLength(1));
    lib.play(lib.games[0]);
    expect(onPlay).toHaveBeenCalledWith(lib.games[0]);
    expect(lib.findBySlug("a")?.id).toBe("a");
    expect(lib.findBySlug("zzz")).toBeUndefined();
  });
});
