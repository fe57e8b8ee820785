import { useFormatter, useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Progress } from "@/components/ui/progress";
import { usePercent } from "@/i18n/locale";
import { downloadPercent } from "@/library/entries";
import { useUpdater } from "./UpdaterProvider";

export function UpdateDialog({ playing }: { playing: boolean }) {
  const t = useTranslations("Updater");
  const tb = useTranslations("Titlebar");
  const format = useFormatter();
  const formatPercent = usePercent();
  const { update, dialogOpen, install, closeDialog, installUpdate } = useUpdater();
  if (!update) return null;

  const busy = install.phase === "downloading" || install.phase === "installing";
  const percent = install.phase === "installing" ? 100 : (downloadPercent(install) ?? 0);
  const date = update.date ? new Date(update.date) : null;
  const dateText = date && !Number.isNaN(date.getTime()) ? format.dateTime(date, { dateStyle: "medium" }) : null;

  return (
    <Dialog
      open={dialogOpen}
      onOpenChange={(open) => {
        if (!open && !busy) closeDialog();
      }}
    >
      <DialogContent
        showCloseButton={!busy}
        closeLabel={tb("close")}
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onPointerDownOutside={(event) => busy && event.preventDefault()}
        onInteractOutside={(event) => busy && event.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>{t("title", { version: update.version })}</DialogTitle>
          <DialogDescription className="grid gap-0.5">
            {dateText && <span>{t("released", { version: update.version, date: dateText })}</span>}
            <span>{t("current", { version: update.currentVersion })}</span>
          </DialogDescription>
        </DialogHeader>
        {update.body && (
          <div className="max-h-[15rem] overflow-y-auto rounded-md border p-3 text-sm whitespace-pre-wrap">{update.body}</div>
        )}
        {busy && (
          <div className="grid gap-2">
            <Progress value={percent} aria-labelledby="update-progress" />
            <p id="update-progress" className="text-xs text-muted-foreground">
              {install.phase === "installing" ? t("installing") : t("downloading", { percent: formatPercent(percent) })}
            </p>
          </div>
        )}
        {playing && !busy && (
          <div className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive">
            {t("playingWarning")}
          </div>
        )}
        {install.phase === "error" && <p className="text-sm text-destructive">{t("installFailed")}</p>}
        <DialogFooter>
          <Button variant="ghost" disabled={busy} onClick={closeDialog}>
            {t("later")}
          </Button>
          <Button variant="destructive" disabled={busy} onClick={installUpdate}>
            {t("install")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
