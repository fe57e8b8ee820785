import { useEffect, useMemo, useRef, useState } from "react";
import { useLocale, useTranslations } from "use-intl";
import { useCategoryName } from "@/i18n/locale";
import { useLibrary } from "@/library/context";
import { clearPresence, setCloseToTray, setPresence, setTrayLabels, setTrayRecent } from "@/lib/native";
import { SITE_ROOT } from "@/lib/site";
import type { ActivityMap, AppSettings } from "@/lib/store";
import type { LibraryEntry, Presence, RecentGame } from "@/lib/types";
import { own } from "@/lib/utils";
import type { Screen } from "./navigation";

const unixNow = () => Math.floor(Date.now() / 1000);

/** The played games, most recently played first (stable), at most `n`. */
export function recentGames(games: readonly LibraryEntry[], activity: ActivityMap, n: number): LibraryEntry[] {
  return games
    .filter((game) => own(activity, game.id) !== undefined)
    .sort((a, b) => (own(activity, b.id)?.lastPlayed ?? 0) - (own(activity, a.id)?.lastPlayed ?? 0))
    .slice(0, n);
}

/** Mirrors the tray texts, the recent games, close-to-tray and the Discord activity natively. */
export function NativeSync({
  settings,
  screen,
  playing,
}: {
  settings: AppSettings;
  screen: Screen;
  playing: LibraryEntry | null;
}) {
  const t = useTranslations("Native");
  const locale = useLocale();
  const categoryName = useCategoryName();
  const { games, activity } = useLibrary();
  const [appStart] = useState(unixNow);
  const playStart = useRef(0);
  const { closeToTray, discordEnabled, discordShowGame, setupComplete } = settings;

  // 1. Tray labels, in the current language.
  const labels = [t("trayShow"), t("trayQuit"), t("trayRecent")] as const;
  useEffect(() => {
    void setTrayLabels(labels[0], labels[1], labels[2]);
  }, [labels[0], labels[1], labels[2]]);

  // 2. Tray recent list, sent only when its ids and titles change.
  const recentText = useMemo(
    () =>
      JSON.stringify(recentGames(games, activity, 5).map(({ id, title }): RecentGame => ({ id, title }))),
    [games, activity],
  );
  useEffect(() => {
    void setTrayRecent(JSON.parse(recentText) as RecentGame[]);
  }, [recentText]);

  // 3. Close to tray.
  useEffect(() => {
    void setCloseToTray(closeToTray);
  }, [closeToTray]);

  // 4. Play start: every change of the playing game (to another or to none).
  useEffect(() => {
    playStart.current = unixNow();
  }, [playing]);

  // 5. Discord presence.
  useEffect(() => {
    if (!discordEnabled) {
      void clearPresence();
      return;
    }
    if (playing && !discordShowGame) {
      void setPresence({ details: t("presence.playingHidden"), startedAt: playStart.current });
      return;
    }
    if (playing) {
      const presence: Presence = {
        details: playing.title,
        state: playing.category
          ? categoryName(playing.category.slug, playing.category.name)
          : t("presence.localGame"),
        startedAt: playStart.current,
      };
      if (playing.thumbnailUrl != null) presence.image = playing.thumbnailUrl;
      presence.imageText = playing.title;
      if (playing.slug) {
        presence.buttonLabel = t("presence.openOnSite");
        presence.buttonUrl = `${SITE_ROOT}games/${playing.slug}`;
      }
      void setPresence(presence);
      return;
    }
    const details = !setupComplete ? t("presence.setup") : t(`presence.${screen}`);
    void setPresence({ details, startedAt: appStart });
    // The translator and category names follow the language.
  }, [discordEnabled, discordShowGame, setupComplete, screen, playing, appStart, locale]);

  return null;
}
