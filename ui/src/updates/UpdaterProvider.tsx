import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useTranslations } from "use-intl";
import { inDesktopShell, listen, service } from "@/lib/bridge";

/** A newer version found by the updater service. */
export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface DownloadEvent {
  event: "Started" | "Progress" | "Finished";
  contentLength?: number | null;
  chunkLength?: number;
}

export interface InstallProgress {
  phase: "idle" | "downloading" | "installing" | "error";
  received: number;
  total: number | null;
}

export const FIRST_CHECK_DELAY_MS = 4_000;
export const CHECK_INTERVAL_MS = 21_600_000;

const IDLE: InstallProgress = { phase: "idle", received: 0, total: null };
const FAILED: InstallProgress = { phase: "error", received: 0, total: null };

interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

/** Asks the updater service; null when nothing is newer. Rejects when the check fails. */
export async function checkForUpdate(): Promise<Update | null> {
  const info = await service<UpdateInfo | null>("updater.check");
  if (!info || typeof info.version !== "string") return null;
  return {
    version: info.version,
    currentVersion: info.currentVersion,
    ...(info.date ? { date: info.date } : {}),
    ...(info.body ? { body: info.body } : {}),
    async downloadAndInstall(onEvent) {
      const unlisten = await listen<DownloadEvent>("updater-progress", onEvent);
      try {
        await service("updater.downloadAndInstall");
      } finally {
        unlisten();
      }
    },
  };
}

export function restartApp(): Promise<unknown> {
  return service("process.restart");
}

export interface UpdaterValue {
  update: Update | null;
  checking: boolean;
  dialogOpen: boolean;
  install: InstallProgress;
  checkNow(): void;
  openDialog(): void;
  closeDialog(): void;
  installUpdate(): void;
}

const UpdaterContext = createContext<UpdaterValue | null>(null);

export function UpdaterProvider({ autoCheck, children }: { autoCheck: boolean; children: ReactNode }) {
  const t = useTranslations("Updater");
  const [update, setUpdate] = useState<Update | null>(null);
  const [checking, setChecking] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [install, setInstall] = useState<InstallProgress>(IDLE);
  const announced = useRef<string | null>(null);
  // The announcement reads the texts of the current language; a change of language must not
  // restart the check timers.
  const tRef = useRef(t);
  tRef.current = t;

  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);

  useEffect(() => {
    if (!autoCheck || !inDesktopShell()) return;
    const run = () => {
      checkForUpdate().then(
        (found) => {
          if (!found) return;
          setUpdate((held) => (held && held.version === found.version ? held : found));
          if (announced.current !== found.version) {
            announced.current = found.version;
            const text = tRef.current;
            toast(text("available", { version: found.version }), {
              description: text("availableDescription"),
              duration: Infinity,
              action: {
                label: text("view"),
                onClick: () => {
                  // The toast list puts the focus back where it was when the focus leaves it.
                  // It leaves first, so that the dialog's own focus comes after and stays.
                  const active = document.activeElement;
                  if (active instanceof HTMLElement) active.blur();
                  setTimeout(() => setDialogOpen(true), 0);
                },
              },
            });
          }
        },
        () => {
          // silent: the next tick tries again
        },
      );
    };
    const first = setTimeout(run, FIRST_CHECK_DELAY_MS);
    const every = setInterval(run, CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [autoCheck]);

  const checkNow = useCallback(() => {
    if (!inDesktopShell()) return;
    setChecking(true);
    checkForUpdate()
      .then(
        (found) => {
          setUpdate(found);
          if (found) setDialogOpen(true);
          else toast.success(t("upToDate"));
        },
        () => {
          toast.error(t("checkFailed"));
        },
      )
      .finally(() => setChecking(false));
  }, [t]);

  const installUpdate = useCallback(() => {
    if (!update) return;
    setInstall({ phase: "downloading", received: 0, total: null });
    let received = 0;
    update
      .downloadAndInstall((event) => {
        if (event.event === "Started") {
          setInstall({ phase: "downloading", received: 0, total: event.contentLength ?? null });
        } else if (event.event === "Progress") {
          received += event.chunkLength ?? 0;
          const now = received;
          setInstall((current) => ({ ...current, received: now }));
        } else {
          setInstall((current) => ({ ...current, phase: "installing" }));
        }
      })
      .then(() => restartApp())
      .catch(() => setInstall(FAILED));
  }, [update]);

  const value = useMemo(
    () => ({ update, checking, dialogOpen, install, checkNow, openDialog, closeDialog, installUpdate }),
    [update, checking, dialogOpen, install, checkNow, openDialog, closeDialog, installUpdate],
  );
  return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

export function useUpdater(): UpdaterValue {
  const value = useContext(UpdaterContext);
  if (!value) throw new Error("useUpdater must be used within UpdaterProvider");
  return value;
}
