import en from "./en";
import tr from "./tr";

export type Messages = typeof en;

export const LOCALES = ["en", "tr"] as const;
export type Locale = (typeof LOCALES)[number];

/** Each language's own name, shown whatever the current language is. */
export const LOCALE_NAMES: Record<Locale, string> = { en: "English", tr: "Türkçe" };

export const catalogues: Record<Locale, Messages> = { en, tr };
