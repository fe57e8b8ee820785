// The product web site: catalogue service, opener scope, game and legal pages.
export const SITE_ORIGIN: string = __SITE_ORIGIN__;
export const SITE_ROOT = `${SITE_ORIGIN}/`;

/** The path prefix of a locale's pages: none for English, "tr/" for Turkish. */
export function localePrefix(locale: string): string {
  return locale === "en" ? "" : `${locale}/`;
}

/** The folder of the SWF engine's web build among the page's assets. */
export const ENGINE_BASE: string = __ENGINE_FOLDER__;
