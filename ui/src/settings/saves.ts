// The saves backup: every web-storage entry of the SWF engine (the games' saved data) in one
// JSON document. The shell only writes and reads the document's text.
import { inDesktopShell, invoke, service } from "@/lib/bridge";
import { describeError, logToNative, type LogLevel } from "@/lib/platform";

export const SAVES_FORMAT = "tevrasol-saves";
const OWN_PREFIX = "tevrasol:";
const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

export type SavesErrorCode = "invalid" | "failed";

export class SavesError extends Error {
  readonly code: SavesErrorCode;
  constructor(code: SavesErrorCode) {
    super(code);
    this.name = "SavesError";
    this.code = code;
  }
}

/** The file name offered by the save dialog, dated in UTC. */
export function defaultSavesFileName(now: Date = new Date()): string {
  return `tevrasol-saves-${now.toISOString().slice(0, 10)}.json`;
}

/** The engine's web-storage entries; the program's own `tevrasol:` keys stay out. */
export function collectSaveEntries(): Record<string, string> {
  const entries: Record<string, string> = {};
  const storage = window.localStorage;
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key == null || key.startsWith(OWN_PREFIX)) continue;
    const value = storage.getItem(key);
    if (value !== null) entries[key] = value;
  }
  return entries;
}

/** Writes a backup to a file the user picks; the number of entries, or null when nothing was done. */
export async function exportSaves(title: string): Promise<number | null> {
  if (!inDesktopShell()) return null;
  const path = await service<string | null>("dialog.save", {
    title,
    defaultPath: defaultSavesFileName(),
    filters: JSON_FILTER,
  });
  if (typeof path !== "string" || path === "") return null;
  const entries = collectSaveEntries();
  const document = { format: SAVES_FORMAT, version: 1, exportedAt: new Date().toISOString(), entries };
  try {
    await invoke("saves_export", { path, contents: JSON.stringify(document) });
  } catch {
    throw new SavesError("failed");
  }
  return Object.keys(entries).length;
}

/** The outcome of an import in the program's log, beside the native side's read of the file. */
function logImport(level: LogLevel, message: string): void {
  void logToNative(level, message).catch(() => {});
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Restores the entries of a backup the user picks, replacing entries of the same name and
 * leaving all others alone; the number restored, or null when nothing was done.
 */
export async function importSaves(title: string): Promise<number | null> {
  if (!inDesktopShell()) return null;
  const picked = await service<string | string[] | null>("dialog.open", {
    title,
    multiple: false,
    directory: false,
    filters: JSON_FILTER,
  });
  const path = Array.isArray(picked) ? (picked.length === 1 ? picked[0] : null) : picked;
  if (typeof path !== "string" || path === "") return null;

  let text: string;
  try {
    text = await invoke<string>("saves_import", { path });
  } catch (error) {
    logImport("warn", `saves file ${path} not imported: ${describeError(error)}`);
    throw new SavesError("invalid");
  }
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    logImport("warn", `saves file ${path} not imported: not JSON`);
    throw new SavesError("invalid");
  }
  if (!isPlainObject(document) || document.format !== SAVES_FORMAT || !isPlainObject(document.entries)) {
    logImport("warn", `saves file ${path} not imported: not a saves backup`);
    throw new SavesError("invalid");
  }

  let count = 0;
  for (const [key, value] of Object.entries(document.entries)) {
    if (typeof value !== "string" || key.startsWith(OWN_PREFIX)) continue;
    window.localStorage.setItem(key, value);
    count++;
  }
  logImport("info", `saves imported from ${path}`);
  return count;
}
