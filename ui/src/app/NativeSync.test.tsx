import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider, useLocaleSetting } from "@/i18n/locale";
import tr from "@/i18n/tr";
import type { Locale } from "@/i18n/messages";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { SITE_ROOT } from "@/lib/site";
import { DEFAULT_SETTINGS, type ActivityMap, type AppSettings } from "@/lib/store";
import type { LibraryEntry } from "@/lib/types";
import { installFakeShell, type FakeShell } from "@/test/fake-shell";
import { entry } from "@/test/library-fixtures";
import type { Screen } from "./navigation";
import { NativeSync, recentGames } from "./NativeSync";

const APP_START = 1_700_000_000;

let switchLocale: (locale: Locale) => void;
function LocaleSwitch() {
  switchLocale = useLocaleSetting().setLocale;
  return null;
}

interface Inputs {
  settings: AppSettings;
  screen: Screen;
  playing: LibraryEntry | null;
  games: LibraryEntry[];
  activity: ActivityMap;
}

function mount(initial: Partial<Inputs> = {}) {
  const none = () => null;
  const shell = installFakeShell({
    commands: {
      set_tray_labels: none,
      set_tray_recent: none,
      set_close_to_tray: none,
      discord_set_presence: none,
      discord_clear: none,
    },
  });
  let inputs: Inputs = {
    settings: { ...DEFAULT_SETTINGS, setupComplete: true, libraryDir: "/lib" },
    screen: "library",
    playing: null,
    games: [],
    activity: {},
    ...initial,
  };
  const tree = () => (
    <LocaleProvider>
      <LocaleSwitch />
      <LibraryContext.Provider value={{ games: inputs.games, activity: inputs.activity } as LibraryContextValue}>
        <NativeSync settings={inputs.settings} screen={inputs.screen} playing={inputs.playing} />
      </LibraryContext.Provider>
    </LocaleProvider>
  );
  const view = render(tree());
  const update = (patch: Partial<Inputs> | ((now: Inputs) => Partial<Inputs>)) => {
    inputs = { ...inputs, ...(typeof patch === "function" ? patch(inputs) : patch) };
    view.rerender(tree());
  };
  return { shell, update };
}

/** The commands sent since the last look, with their arguments. */
function sent(shell: FakeShell) {
  const out = shell.calls.filter(([kind]) => kind === "invoke").map(([, name, args]) => [name, args]);
  shell.calls.length = 0;
  return out;
}

const only = (shell: FakeShell, command: string) =>
  sent(shell)
    .filter(([name]) => name === command)
    .map(([, args]) => args);

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  vi.spyOn(Date, "now").mockReturnValue(APP_START * 1000 + 999);
});

describe("recentGames", () => {
  it("takes the n most recently played, ties in list order, never-played games never", () => {
    const games = Array.from({ length: 12 }, (_, i) => entry(`g${i}`));
    const activity: ActivityMap = {};
    for (let i = 0; i < 10; i++) activity[`g${i}`] = { lastPlayed: [5, 9, 1, 9, 3, 7, 2, 8, 4, 6][i], playTime: 1 };
    expect(recentGames(games, activity, 5).map((g) => g.id)).toEqual(["g1", "g3", "g7", "g5", "g9"]);
    expect(recentGames(games, { g11: { lastPlayed: 0, playTime: 0 } }, 5).map((g) => g.id)).toEqual(["g11"]);
    expect(recentGames(games, {}, 5)).toEqual([]);
  });

  it("a game whose id is a name every object inherits is still never played", () => {
    const games = [entry("constructor"), entry("tostring"), entry("played")];
    expect(recentGames(games, { played: { lastPlayed: 1, playTime: 1 } }, 5).map((g) => g.id)).toEqual(["played"]);
  });
});

describe("NativeSync", () => {
  it("at start sends the labels, the recent list, close-to-tray and the idle presence, in that order", () => {
    const { shell } = mount();
    expect(sent(shell)).toEqual([
      ["set_tray_labels", { show: "Show Tevrasol", quit: "Quit", recent: "Recently played" }],
      ["set_tray_recent", { games: [] }],
      ["set_close_to_tray", { enabled: false }],
      ["discord_set_presence", { presence: { details: "Browsing the library", startedAt: APP_START } }],
    ]);
  });

  it("during setup the idle presence says so; with Discord off only a clear goes out", () => {
    const setup = mount({ settings: { ...DEFAULT_SETTINGS } });
    expect(only(setup.shell, "discord_set_presence")).toEqual([
      { presence: { details: "Getting set up", startedAt: APP_START } },
    ]);
    const off = mount({ settings: { ...DEFAULT_SETTINGS, setupComplete: true, discordEnabled: false } });
    expect(sent(off.shell).filter(([n]) => String(n).startsWith("discord"))).toEqual([["discord_clear", {}]]);
    off.update({ screen: "catalog" });
    off.update({ playing: entry("a") });
    expect(sent(off.shell)).toEqual([
      ["discord_clear", {}],
      ["discord_clear", {}],
    ]);
    off.update((now) => ({ settings: { ...now.settings, discordEnabled: true } }));
    expect(sent(off.shell)).toEqual([
      [
        "discord_set_presence",
        {
          presence: {
            details: "a",
            state: "Arcade",
            startedAt: APP_START,
            image: "https://site.test/thumbs/a.png",
            imageText: "a",
            buttonLabel: "Open on Tevrasol",
            buttonUrl: `${SITE_ROOT}games/a`,
          },
        },
      ],
    ]);
  });

  it("resends the recent list only when its games or their order change", () => {
    const games = [entry("a", { title: "Alpha" }), entry("b", { title: "Beta" }), entry("c")];
    const { shell, update } = mount({ games, activity: { a: { lastPlayed: 10, playTime: 5 } } });
    expect(only(shell, "set_tray_recent")).toEqual([{ games: [{ id: "a", title: "Alpha" }] }]);
    update({ activity: { a: { lastPlayed: 20, playTime: 65 } } });
    update({ games: [...games] });
    expect(only(shell, "set_tray_recent")).toEqual([]);
    update({ activity: { a: { lastPlayed: 20, playTime: 65 }, b: { lastPlayed: 30, playTime: 0 } } });
    expect(only(shell, "set_tray_recent")).toEqual([
      {
        games: [
          { id: "b", title: "Beta" },
          { id: "a", title: "Alpha" },
        ],
      },
    ]);
  });

  it("presence of an imported game, of a hidden game, and back to the library", () => {
    const { shell, update } = mount();
    sent(shell);
    const own = entry("local-mine", {
      source: "local",
      title: "Mine",
      slug: null,
      category: null,
      thumbnailUrl: null,
    });
    vi.mocked(Date.now).mockReturnValue((APP_START + 100) * 1000);
    update({ playing: own });
    expect(sent(shell)).toEqual([
      [
        "discord_set_presence",
        { presence: { details: "Mine", state: "Their own game", startedAt: APP_START + 100, imageText: "Mine" } },
      ],
    ]);
    vi.mocked(Date.now).mockReturnValue((APP_START + 200) * 1000);
    update((now) => ({ settings: { ...now.settings, discordShowGame: false } }));
    expect(only(shell, "discord_set_presence")).toEqual([
      { presence: { details: "Playing a game", startedAt: APP_START + 100 } },
    ]);
    update({ playing: null });
    expect(only(shell, "discord_set_presence")).toEqual([
      { presence: { details: "Browsing the library", startedAt: APP_START } },
    ]);
  });

  it("a category the UI knows is named in the UI's language", () => {
    const { shell, update } = mount();
    sent(shell);
    update({ playing: entry("racer", { category: { slug: "racing", name: "Speedy Cars" } }) });
    expect(only(shell, "discord_set_presence")[0]).toMatchObject({ presence: { state: "Racing" } });
  });

  it("switching to Turkish sends the Turkish labels and presence, and close-to-tray follows the setting", async () => {
    const { shell, update } = mount();
    sent(shell);
    await act(async () => switchLocale("tr"));
    expect(sent(shell)).toEqual([
      ["set_tray_labels", { show: tr.Native.trayShow, quit: tr.Native.trayQuit, recent: tr.Native.trayRecent }],
      ["discord_set_presence", { presence: { details: tr.Native.presence.library, startedAt: APP_START } }],
    ]);
    update((now) => ({ settings: { ...now.settings, closeToTray: true } }));
    expect(sent(shell)).toEqual([["set_close_to_tray", { enabled: true }]]);
  });
});
