import { SparklesIcon } from "@hugeicons/core-free-icons";
import { useEffect, useRef, useState } from "react";
import { useFormatter, useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Icon } from "@/components/ui/icon";
import { useLocaleSetting } from "@/i18n/locale";
import { appVersion, runsOnWindows } from "@/lib/platform";
import { notesFor, releaseNotesSince, type ReleaseNotesEntry } from "./releaseNotes";

export function WhatsNewDialog({
  setupComplete,
  lastSeen,
  onSeen,
}: {
  setupComplete: boolean;
  lastSeen: string | null;
  onSeen(version: string): void;
}) {
  const t = useTranslations("WhatsNew");
  const tb = useTranslations("Titlebar");
  const format = useFormatter();
  const { locale } = useLocaleSetting();
  const setupAtMount = useRef(setupComplete);
  const onSeenRef = useRef(onSeen);
  onSeenRef.current = onSeen;
  const [version, setVersion] = useState<string | null>(null);
  const [entries, setEntries] = useState<ReleaseNotesEntry[]>([]);

  useEffect(() => {
    let alive = true;
    appVersion().then((current) => {
      if (!alive || !current || current === lastSeen) return;
      if (setupAtMount.current) {
        setVersion(current);
        setEntries(releaseNotesSince(lastSeen, current));
      } else {
        onSeenRef.current(current);
      }
    });
    return () => {
      alive = false;
    };
  }, [lastSeen]);

  const close = () => {
    if (version) onSeenRef.current(version);
    setEntries([]);
  };

  return (
    <Dialog open={entries.length > 0} onOpenChange={(open) => !open && close()}>
      <DialogContent className="max-w-[32rem] sm:max-w-[32rem]" closeLabel={tb("close")}>
        <DialogHeader>
          <div className="mb-1 flex size-10 items-center justify-center rounded-full bg-destructive/15 text-destructive">
            <Icon icon={SparklesIcon} size={20} />
          </div>
          <DialogTitle>{t("title", { version: version ?? "" })}</DialogTitle>
          <DialogDescription>{t("description")}</DialogDescription>
        </DialogHeader>
        {/* The padding keeps the notes clear of the scroll bar, which overlays the content. */}
        <div data-testid="whats-new-notes" className="max-h-[20rem] overflow-y-auto pr-4">
          {entries.map((entry) => (
            <section key={entry.version} className="mb-3 last:mb-0">
              {entries.length > 1 && (
                <h3 className="mb-1 text-sm font-medium">
                  {entry.version}{" "}
                  <span className="text-muted-foreground">
                    {format.dateTime(new Date(`${entry.date}T00:00:00Z`), { dateStyle: "medium", timeZone: "UTC" })}
                  </span>
                </h3>
              )}
              <ul className="grid gap-1.5 text-sm">
                {notesFor(entry, locale, runsOnWindows()).map((note) => (
                  <li key={note} className="flex gap-2">
                    <span className="text-destructive" aria-hidden="true">•</span>
                    <span>{note}</span>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <DialogFooter>
          <Button variant="destructive" onClick={close}>
            {t("close")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
