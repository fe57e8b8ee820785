import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { IntlProvider, useFormatter, useMessages, useTranslations } from "use-intl";
import { LOCALES, catalogues, type Locale, type Messages } from "./messages";

export const LOCALE_STORAGE_KEY = "tevrasol:locale";

function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

/** The stored choice, else the browser's language ("tr…" is Turkish, anything else English). */
export function initialLocale(): Locale {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    if (isLocale(stored)) return stored;
  } catch {
    // unreadable storage: the browser language decides
  }
  const language = (typeof navigator !== "undefined" ? navigator.language : "") ?? "";
  return language.toLowerCase().startsWith("tr") ? "tr" : "en";
}

interface LocaleSetting {
  locale: Locale;
  setLocale(locale: Locale): void;
}

const LocaleContext = createContext<LocaleSetting | null>(null);

const timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone;

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrent] = useState<Locale>(initialLocale);

  // The page's language is the UI's from the first render on, whichever way it was chosen
  // (stored, the browser's, or a switch): screen readers and hyphenation read it.
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback((next: Locale) => {
    setCurrent(next);
    document.documentElement.lang = next;
    try {
      window.localStorage.setItem(LOCALE_STORAGE_KEY, next);
    } catch {
      // the switch still holds for the running page
    }
  }, []);

  const value = useMemo(() => ({ locale, setLocale }), [locale, setLocale]);

  return (
    <LocaleContext.Provider value={value}>
      <IntlProvider locale={locale} messages={catalogues[locale]} timeZone={timeZone}>
        {children}
      </IntlProvider>
    </LocaleContext.Provider>
  );
}

export function useLocaleSetting(): LocaleSetting {
  const value = useContext(LocaleContext);
  if (!value) throw new Error("useLocaleSetting must be used inside LocaleProvider");
  return value;
}

/** The UI's own name for the catalogue's known category slugs, else the service's name. */
export function useCategoryName(): (slug: string, name: string) => string {
  const t = useTranslations("CategoryNames");
  const names = useMessages().CategoryNames;
  return useCallback(
    (slug: string, name: string) => {
      // Only the catalogue's own keys count: a slug such as "constructor" or "__proto__"
      // must not reach inherited members of the message object.
      const known = Object.hasOwn(names, slug);
      return known ? t(slug as keyof Messages["CategoryNames"]) : name;
    },
    [t, names],
  );
}

/** Whole percents in the UI language's own form ("25%", Turkish "%25"). */
export function usePercent(): (percent: number) => string {
  const format = useFormatter();
  return useCallback((percent: number) => format.number(percent / 100, { style: "percent" }), [format]);
}
