import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { IntlProvider } from "use-intl";
import { describe, expect, it } from "vitest";
import en from "@/i18n/en";
import tr from "@/i18n/tr";
import { entry } from "@/test/library-fixtures";
import { downloadPercent, mergeEntries, sortLibrary } from "./entries";
import { usePlayTimeLabel } from "./playTime";

const ids = (list: { id: string }[]) => list.map((e) => e.id);

describe("sortLibrary", () => {
  const games = [
    entry("a", { title: "Dune", addedAt: 10 }),
    entry("b", { title: "Çiftlik", addedAt: 30 }),
    entry("c", { title: "Cadı", addedAt: 20 }),
    entry("d", { title: "Zindan", addedAt: 30 }),
  ];
  const activity = { c: { lastPlayed: 50, playTime: 10 }, a: { lastPlayed: 90, playTime: 5 } };

  it.each([
    ["added", "en", ["b", "d", "c", "a"]],
    ["unknown-key", "en", ["b", "d", "c", "a"]],
    ["recent", "en", ["a", "c", "b", "d"]],
    ["playtime", "en", ["c", "a", "b", "d"]],
    ["name", "tr", ["c", "b", "a", "d"]],
  ])("%s (%s)", (sort, locale, expected) => {
    const copy = [...games];
    expect(ids(sortLibrary(games, sort, activity, locale))).toEqual(expected);
    expect(games).toEqual(copy);
  });
});

describe("small list rules", () => {
  it("mergeEntries replaces by id and adds nothing", () => {
    const merged = mergeEntries([entry("a"), entry("b")], [entry("b", { title: "B2" }), entry("z")]);
    expect(merged.map((e) => [e.id, e.title])).toEqual([
      ["a", "a"],
      ["b", "B2"],
    ]);
  });

  it.each([
    [{ id: "x", received: 0, total: null }, null],
    [{ id: "x", received: 5, total: 0 }, null],
    [{ id: "x", received: 1, total: 3 }, 33],
    [{ id: "x", received: 2, total: 3 }, 67],
    [{ id: "x", received: 9, total: 4 }, 100],
  ])("downloadPercent(%j) = %j", (progress, percent) => {
    expect(downloadPercent(progress)).toBe(percent);
  });
});

describe("PlayTimeLabel", () => {
  const wrap = (locale: "en" | "tr") =>
    function Wrapper({ children }: { children: ReactNode }) {
      return (
        <IntlProvider locale={locale} messages={locale === "en" ? en : tr}>
          {children}
        </IntlProvider>
      );
    };

  it.each([
    [0, "Under 1 min"],
    [59, "Under 1 min"],
    [60, "1 min"],
    [3599, "59 min"],
    [3660, "1 h 1 min"],
    [7200, "2 h 0 min"],
  ])("%i s gives %j", (seconds, text) => {
    const { result } = renderHook(() => usePlayTimeLabel(), { wrapper: wrap("en") });
    expect(result.current(seconds)).toBe(text);
  });

  it("follows the language", () => {
    const { result } = renderHook(() => usePlayTimeLabel(), { wrapper: wrap("tr") });
    expect(result.current(3660)).toBe(tr.Library.playTimeHours.replace("{hours}", "1").replace("{minutes}", "1"));
  });
});
