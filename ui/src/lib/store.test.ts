import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "@/test/fake-shell";
import {
  DEFAULT_SETTINGS,
  loadActivity,
  loadSettings,
  removeActivity,
  resetStoresForTests,
  saveActivity,
  saveSettings,
} from "./store";

beforeEach(() => resetStoresForTests());

describe("settings inside the desktop shell", () => {
  it("a first start answers exactly the defaults", async () => {
    installFakeShell();
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("keys missing from the file take their defaults", async () => {
    installFakeShell({ stores: { "settings.json": { setupComplete: true, libraryDir: "/games" } } });
    expect(await loadSettings()).toEqual({ ...DEFAULT_SETTINGS, setupComplete: true, libraryDir: "/games" });
  });

  it("opens the store once with the defaults and a 100 ms automatic save", async () => {
    const shell = installFakeShell();
    await loadSettings();
    await saveSettings({ favoritesOnly: true });
    const loads = shell.calls.filter(([, name]) => name === "store.load");
    expect(loads).toEqual([["service", "store.load", { path: "settings.json", defaults: DEFAULT_SETTINGS, autoSaveMs: 100 }]]);
  });

  it("a patch writes its keys in order, then saves; other members stay", async () => {
    const shell = installFakeShell({ stores: { "settings.json": { setupComplete: true, libraryDir: "/g" } } });
    await saveSettings({ librarySort: "name", sidebarOpen: false });
    const ops = shell.calls.map(([, name, args]) => (name === "store.set" ? `set ${args?.key}` : name));
    expect(ops).toEqual(["store.load", "set librarySort", "set sidebarOpen", "store.save"]);
    expect(shell.stores["settings.json"]).toMatchObject({ setupComplete: true, libraryDir: "/g", librarySort: "name" });
  });

  it("a store that cannot be opened fails every load and save of the page", async () => {
    const shell = installFakeShell({
      services: {
        "store.load": () => {
          throw "permission denied";
        },
      },
    });
    await expect(loadSettings()).rejects.toBe("permission denied");
    await expect(saveSettings({ autoUpdate: false })).rejects.toBe("permission denied");
    expect(shell.calls.filter(([, name]) => name === "store.load")).toHaveLength(1);
  });
});

describe("settings outside the desktop shell", () => {
  it.each([
    ["nothing stored", null],
    ["text that is not JSON", "{not json"],
    ["JSON that is not an object", "[1,2]"],
  ])("%s gives the defaults", async (_, stored) => {
    if (stored !== null) localStorage.setItem("tevrasol:settings", stored);
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("saves the full record with the patch laid over it", async () => {
    localStorage.setItem("tevrasol:settings", JSON.stringify({ setupComplete: true }));
    await saveSettings({ libraryDir: "Documents/Tevrasol" });
    expect(JSON.parse(localStorage.getItem("tevrasol:settings")!)).toEqual({
      ...DEFAULT_SETTINGS,
      setupComplete: true,
      libraryDir: "Documents/Tevrasol",
    });
    expect(await loadSettings()).toMatchObject({ setupComplete: true, libraryDir: "Documents/Tevrasol" });
  });
});

describe("activity", () => {
  it("inside: set and delete by game id, each followed by a save", async () => {
    const shell = installFakeShell({ stores: { "activity.json": { a: { lastPlayed: 5, playTime: 60 } } } });
    await saveActivity("b", { lastPlayed: 10, playTime: 0 });
    await removeActivity("a");
    expect(await loadActivity()).toEqual({ b: { lastPlayed: 10, playTime: 0 } });
    expect(shell.calls.find(([, name]) => name === "store.load")?.[2]).toEqual({
      path: "activity.json",
      defaults: {},
      autoSaveMs: 200,
    });
    expect(shell.calls.filter(([, name]) => name === "store.save")).toHaveLength(2);
  });

  it("outside: web storage, and bad JSON reads as an empty map", async () => {
    localStorage.setItem("tevrasol:activity", "oops");
    expect(await loadActivity()).toEqual({});
    await saveActivity("x", { lastPlayed: 1, playTime: 2 });
    await saveActivity("y", { lastPlayed: 3, playTime: 4 });
    await removeActivity("x");
    expect(JSON.parse(localStorage.getItem("tevrasol:activity")!)).toEqual({ y: { lastPlayed: 3, playTime: 4 } });
  });
});
