// The program's own commands: the library commands through `libraryApi` (failures become
// `LibraryError` codes), every other command through `nativeCall` (failures become null).
import { convertFileSrc, inDesktopShell, invoke, service } from "./bridge";
import type { CatalogGame, GamePatch, LibraryEntry, Presence, RecentGame } from "./types";

export const LIBRARY_ERROR_CODES = [
  "busy",
  "cancelled",
  "invalid-swf",
  "invalid-target",
  "invalid-title",
  "network",
  "too-large",
] as const;

export type LibraryErrorCode = (typeof LIBRARY_ERROR_CODES)[number] | "unknown";

export class LibraryError extends Error {
  readonly code: LibraryErrorCode;
  constructor(code: LibraryErrorCode) {
    super(code);
    this.name = "LibraryError";
    this.code = code;
  }
}

export type ApiErrorKind = "offline" | "maintenance" | "server";

export class ApiError extends Error {
  readonly kind: ApiErrorKind;
  constructor(kind: ApiErrorKind) {
    super(kind);
    this.name = "ApiError";
    this.kind = kind;
  }
}

function libraryErrorCode(reason: unknown): LibraryErrorCode {
  return typeof reason === "string" && (LIBRARY_ERROR_CODES as readonly string[]).includes(reason)
    ? (reason as LibraryErrorCode)
    : "unknown";
}

export async function invokeLibrary<T>(command: string, args: Record<string, unknown>): Promise<T> {
  if (!inDesktopShell()) throw new LibraryError("unknown");
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw new LibraryError(libraryErrorCode(reason));
  }
}

export const libraryApi = {
  async list(dir: string): Promise<LibraryEntry[]> {
    if (!inDesktopShell()) return [];
    try {
      const list = await invoke<LibraryEntry[]>("library_list", { dir });
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  },
  download(dir: string, game: CatalogGame): Promise<LibraryEntry> {
    return invokeLibrary("library_download", {
      dir,
      game: {
        slug: game.slug,
        title: game.title,
        description: game.description,
        category: game.category,
        players: game.players,
        fileUrl: game.file,
        thumbnailUrl: game.thumbnail,
      },
    });
  },
  read(dir: string, id: string): Promise<ArrayBuffer> {
    return invokeLibrary("library_read", { dir, id });
  },
  update(dir: string, id: string, patch: GamePatch): Promise<LibraryEntry> {
    return invokeLibrary("library_update", { dir, id, patch });
  },
  cancel(id: string): Promise<void> {
    return invokeLibrary("library_cancel", { id });
  },
  import(dir: string, path: string): Promise<LibraryEntry> {
    return invokeLibrary("library_import", { dir, path });
  },
  remove(dir: string, id: string): Promise<void> {
    return invokeLibrary("library_remove", { dir, id });
  },
  reveal(dir: string, id: string): Promise<void> {
    return invokeLibrary("library_reveal", { dir, id });
  },
  move(from: string, to: string): Promise<number> {
    return invokeLibrary("library_move", { from, to });
  },
};

/** Calls a command; null outside the desktop shell and when the command fails. */
export async function nativeCall<T>(command: string, args: Record<string, unknown> = {}): Promise<T | null> {
  if (!inDesktopShell()) return null;
  try {
    return await invoke<T>(command, args);
  } catch {
    return null;
  }
}

export async function libraryUsage(path: string): Promise<number> {
  return (await nativeCall<number>("library_usage", { path })) ?? 0;
}

/** Why a library folder lists no games although it may hold some. */
export type FolderProblem = "missing" | "unreadable";

/**
 * Whether the folder can be read: "missing" when nothing is there (an unplugged disk),
 * "unreadable" when it cannot be listed; null when it can, or outside the desktop shell.
 */
export async function libraryFolderProblem(path: string): Promise<FolderProblem | null> {
  if (!inDesktopShell()) return null;
  try {
    await invoke<number>("library_usage", { path });
    return null;
  } catch (error) {
    if (error === "not-found") return "missing";
    return typeof error === "string" ? "unreadable" : null;
  }
}

export function openLibraryFolder(path: string): Promise<null> {
  return nativeCall<null>("open_library_folder", { path });
}

export function setCloseToTray(enabled: boolean): Promise<null> {
  return nativeCall<null>("set_close_to_tray", { enabled });
}

export function setTrayLabels(show: string, quit: string, recent: string): Promise<null> {
  return nativeCall<null>("set_tray_labels", { show, quit, recent });
}

export function setTrayRecent(games: RecentGame[]): Promise<null> {
  return nativeCall<null>("set_tray_recent", { games });
}

export function openLogFolder(): Promise<null> {
  return nativeCall<null>("open_log_folder");
}

export async function discordAvailable(): Promise<boolean> {
  return (await nativeCall<boolean>("discord_available")) ?? false;
}

export function setPresence(presence: Presence): Promise<null> {
  return nativeCall<null>("discord_set_presence", { presence });
}

export function clearPresence(): Promise<null> {
  return nativeCall<null>("discord_clear");
}

export async function discordStatus(reconnect: boolean): Promise<boolean> {
  return (await nativeCall<boolean>("discord_status", { reconnect })) ?? false;
}

export async function autostartEnabled(): Promise<boolean> {
  if (!inDesktopShell()) return false;
  try {
    return (await service<boolean>("autostart.isEnabled")) === true;
  } catch {
    return false;
  }
}

export async function setAutostart(on: boolean): Promise<void> {
  if (!inDesktopShell()) return;
  try {
    await service(on ? "autostart.enable" : "autostart.disable");
  } catch {
    // the settings screen reads the real state back afterwards
  }
}

/** The URL under which the page can load a game's cover image, or null. */
export function coverUrl(entry: Pick<LibraryEntry, "coverPath">): string | null {
  if (!entry.coverPath || !inDesktopShell()) return null;
  return convertFileSrc(entry.coverPath);
}
