import { TYPE, parse, type MessageFormatElement } from "@formatjs/icu-messageformat-parser";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTranslator, useTranslations } from "use-intl";
import en from "./en";
import tr from "./tr";
import { LocaleProvider, initialLocale, useCategoryName, useLocaleSetting, usePercent } from "./locale";

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ""): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [[prefix + key, value] as [string, string]] : leaves(value, `${prefix}${key}.`),
  );
}

function argumentsOf(elements: MessageFormatElement[], out = new Set<string>()): Set<string> {
  for (const el of elements) {
    if (el.type === TYPE.argument) out.add(`${el.value}`);
    if (el.type === TYPE.plural) {
      out.add(`${el.value}:plural`);
      for (const option of Object.values(el.options)) argumentsOf(option.value, out);
    }
    if (el.type === TYPE.select || el.type === TYPE.date || el.type === TYPE.number || el.type === TYPE.tag) {
      out.add(`unexpected ${el.type}`);
    }
  }
  return out;
}

describe("message catalogues", () => {
  const enLeaves = leaves(en as Tree);
  const trLeaves = leaves(tr as Tree);

  it("have the same 291 keys in the same order", () => {
    expect(enLeaves).toHaveLength(291);
    expect(trLeaves.map(([k]) => k)).toEqual(enLeaves.map(([k]) => k));
  });

  it("have the namespaces in order with their message counts", () => {
    const counts = Object.fromEntries(Object.entries(en).map(([ns, tree]) => [ns, leaves(tree as Tree).length]));
    expect(Object.entries(counts)).toEqual([
      ["Nav", 3],
      ["Library", 74],
      ["Catalog", 39],
      ["Settings", 64],
      ["Titlebar", 16],
      ["About", 5],
      ["Setup", 19],
      ["CategoryNames", 10],
      ["Native", 10],
      ["Player", 27],
      ["Updater", 14],
      ["WhatsNew", 3],
      ["DeepLink", 7],
    ]);
  });

  it("name the same arguments in both languages and use only plain and plural arguments", () => {
    const trMap = new Map(trLeaves);
    for (const [key, text] of enLeaves) {
      const enArgs = [...argumentsOf(parse(text))].sort();
      const trArgs = [...argumentsOf(parse(trMap.get(key)!))].sort();
      expect({ key, args: trArgs }).toEqual({ key, args: enArgs });
      expect(enArgs.filter((a) => a.startsWith("unexpected"))).toEqual([]);
    }
  });

  it("hold every key that the code uses", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(root);
    const known = new Set(enLeaves.map(([k]) => k));
    const missing: string[] = [];
    let used = 0;
    for (const file of files) {
      const source = readFileSync(file, "utf8");
      for (const [, variable, namespace] of source.matchAll(/const (\w+) = useTranslations\("([\w.]+)"\)/g)) {
        for (const [, key] of source.matchAll(new RegExp(`\\b${variable}\\("([\\w.-]+)"`, "g"))) {
          used += 1;
          if (!known.has(`${namespace}.${key}`)) missing.push(`${file}: ${namespace}.${key}`);
        }
        for (const [, key] of source.matchAll(new RegExp(`\\b${variable}\\(\`([\\w.-]+)\\$\\{`, "g"))) {
          used += 1;
          if (![...known].some((k) => k.startsWith(`${namespace}.${key}`))) missing.push(`${file}: ${namespace}.${key}…`);
        }
      }
    }
    expect(used).toBeGreaterThan(20);
    expect(missing).toEqual([]);
  });
});

describe("plural messages", () => {
  const t = { en: createTranslator({ locale: "en", messages: en }), tr: createTranslator({ locale: "tr", messages: tr }) };

  it.each([
    ["en", 0, "No games found"],
    ["en", 1, "1 game"],
    ["en", 2, "2 games"],
    ["tr", 0, "Oyun bulunamadı"],
    ["tr", 1, "1 oyun"],
    ["tr", 2, "2 oyun"],
  ] as const)("%s Catalog.resultCount with %i", (locale, count, text) => {
    expect(t[locale]("Catalog.resultCount", { count })).toBe(text);
  });

  it.each([
    ["Library.subtitleCount", 1, "1 game ready to play offline.", "1 oyun internetsiz oynamaya hazır."],
    ["Settings.library.moved", 0, "No games to move.", "Taşınacak oyun yok."],
    ["Settings.library.moved", 1, "1 game moved.", "1 oyun taşındı."],
    ["Settings.data.exported", 2, "2 saves exported.", "2 kayıt dışa aktarıldı."],
    ["Settings.data.imported", 1234, "1,234 saves imported. Restart any open game.", "1.234 kayıt içe aktarıldı. Açık bir oyun varsa yeniden başlat."],
  ] as const)("%s with %i", (key, count, english, turkish) => {
    expect(t.en(key, { count })).toBe(english);
    expect(t.tr(key, { count })).toBe(turkish);
  });

  it("percent signs stand before the number in Turkish, from the one formatter of both languages", () => {
    const percent = (locale: string) => {
      localStorage.setItem("tevrasol:locale", locale);
      const wrapper = ({ children }: { children: ReactNode }) => <LocaleProvider>{children}</LocaleProvider>;
      return renderHook(() => usePercent(), { wrapper }).result.current;
    };
    expect(percent("tr")(25)).toBe("%25");
    expect(percent("en")(25)).toBe("25%");
    expect(t.tr("Player.mute", { volume: percent("tr")(75) })).toBe("Sesi kapat (%75)");
    expect(t.en("Player.mute", { volume: percent("en")(75) })).toBe("Mute (75%)");
    expect(t.tr("Native.trayShow")).toBe("Tevrasol'u göster");
  });
});

describe("initialLocale", () => {
  afterEach(() => vi.restoreAllMocks());

  const withLanguage = (language: string) => vi.spyOn(navigator, "language", "get").mockReturnValue(language);

  it.each([
    [null, "tr-TR", "tr"],
    [null, "TR", "tr"],
    [null, "de-DE", "en"],
    [null, "", "en"],
    ["fr", "tr-TR", "tr"],
    ["en", "tr-TR", "en"],
    ["tr", "en-US", "tr"],
  ])("stored %s with browser %s gives %s", (stored, language, expected) => {
    if (stored) localStorage.setItem("tevrasol:locale", stored);
    withLanguage(language);
    expect(initialLocale()).toBe(expected);
  });

  it("unreadable storage lets the browser decide", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    withLanguage("tr");
    expect(initialLocale()).toBe("tr");
  });
});

describe("LocaleProvider", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <LocaleProvider>{children}</LocaleProvider>;

  it("setLocale re-renders in the new language, sets the page language and stores the choice", () => {
    localStorage.setItem("tevrasol:locale", "en");
    function Probe() {
      const t = useTranslations("Nav");
      const { setLocale } = useLocaleSetting();
      return <button onClick={() => setLocale("tr")}>{t("library")}</button>;
    }
    render(<Probe />, { wrapper });
    act(() => screen.getByRole("button", { name: "Library" }).click());
    expect(screen.getByRole("button", { name: "Kütüphane" })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe("tr");
    expect(localStorage.getItem("tevrasol:locale")).toBe("tr");
  });

  it("sets the page language from the first render when the stored choice is Turkish", () => {
    document.documentElement.lang = "en";
    localStorage.setItem("tevrasol:locale", "tr");
    render(<span />, { wrapper });
    expect(document.documentElement.lang).toBe("tr");
  });

  it("useLocaleSetting outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useLocaleSetting())).toThrow("useLocaleSetting must be used inside LocaleProvider");
  });

  it.each([
    ["en", "racing", "Car stuff", "Racing"],
    ["tr", "racing", "Car stuff", "Yarış"],
    ["en", "rhythm", "Rhythm", "Rhythm"],
    ["tr", "rhythm", "Rhythm", "Ritim"],
    ["en", "", "Unsorted", "Unsorted"],
    ["en", "constructor", "Builders", "Builders"],
    ["tr", "toString", "Strings", "Strings"],
    ["en", "__proto__", "Proto", "Proto"],
  ])("useCategoryName in %s: %s/%s shows %s", (locale, slug, name, shown) => {
    localStorage.setItem("tevrasol:locale", locale);
    const { result } = renderHook(() => useCategoryName(), { wrapper });
    expect(result.current(slug, name)).toBe(shown);
  });
});
