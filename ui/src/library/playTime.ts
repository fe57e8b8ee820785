import { useCallback } from "react";
import { useTranslations } from "use-intl";
import { playTimeParts } from "./entries";

/** Formats a play time given in seconds. */
export type PlayTimeLabel = (seconds: number) => string;

/** The play-time label function of the current language. */
export function usePlayTimeLabel(): PlayTimeLabel {
  const t = useTranslations("Library");
  return useCallback(
    (seconds: number) => {
      const parts = playTimeParts(seconds);
      if (!parts) return t("playTimeShort");
      return parts.hours > 0
        ? t("playTimeHours", { hours: parts.hours, minutes: parts.minutes })
        : t("playTimeMinutes", { minutes: parts.minutes });
    },
    [t],
  );
}
