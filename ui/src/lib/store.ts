// The settings store and the activity store: JSON files of the shell's settings-store
// service inside the desktop shell, web storage in a plain browser.
import { inDesktopShell, service } from "./bridge";

export type LibrarySort = "added" | "name" | "recent" | "playtime";

export interface AppSettings {
  setupComplete: boolean;
  libraryDir: string | null;
  closeToTray: boolean;
  discordEnabled: boolean;
  discordShowGame: boolean;
  autoUpdate: boolean;
  sidebarOpen: boolean;
  playerVolume: number;
  playerMuted: boolean;
  librarySort: LibrarySort;
  favoritesOnly: boolean;
  lastSeenVersion: string | null;
}

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  setupComplete: false,
  libraryDir: null,
  closeToTray: false,
  discordEnabled: true,
  discordShowGame: true,
  autoUpdate: true,
  sidebarOpen: true,
  playerVolume: 0.75,
  playerMuted: false,
  librarySort: "added",
  favoritesOnly: false,
  lastSeenVersion: null,
});

export interface ActivityRecord {
  lastPlayed: number;
  playTime: number;
}

export type ActivityMap = Record<string, ActivityRecord>;

export const SETTINGS_STORAGE_KEY = "tevrasol:settings";
export const ACTIVITY_STORAGE_KEY = "tevrasol:activity";

/** A store file of the shell's settings-store service, opened once. */
class StoreHandle {
  constructor(private readonly path: string) {}

  async entries(): Promise<Record<string, unknown>> {
    const list = await service<[string, unknown][]>("store.entries", { path: this.path });
    const out: Record<string, unknown> = {};
    for (const [key, value] of list ?? []) out[key] = value;
    return out;
  }

  async set(key: string, value: unknown): Promise<void> {
    await service("store.set", { path: this.path, key, value });
  }

  async delete(key: string): Promise<void> {
    await service("store.delete", { path: this.path, key });
  }

  async save(): Promise<void> {
    await service("store.save", { path: this.path });
  }
}

function openStore(path: string, defaults: object, autoSaveMs: number): Promise<StoreHandle> {
  return service("store.load", { path, defaults, autoSaveMs }).then(() => new StoreHandle(path));
}

let settingsStore: Promise<StoreHandle> | null = null;
let activityStore: Promise<StoreHandle> | null = null;

// The opening (a failed one included) is shared by every later call.
export function openSettingsStore(): Promise<StoreHandle> {
  settingsStore ??= openStore("settings.json", DEFAULT_SETTINGS, 100);
  return settingsStore;
}

export function openActivityStore(): Promise<StoreHandle> {
  activityStore ??= openStore("activity.json", {}, 200);
  return activityStore;
}

/** Forgets the opened stores; for tests, which start each case with a new page. */
export function resetStoresForTests(): void {
  settingsStore = null;
  activityStore = null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readStorageObject(key: string): Record<string, unknown> | null {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null) return null;
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: unknown): void {
  window.localStorage.setItem(key, JSON.stringify(value));
}

function localSettings(): AppSettings {
  return { ...DEFAULT_SETTINGS, ...(readStorageObject(SETTINGS_STORAGE_KEY) ?? {}) } as AppSettings;
}

export async function loadSettings(): Promise<AppSettings> {
  if (!inDesktopShell()) return localSettings();
  const store = await openSettingsStore();
  const entries = await store.entries();
  return { ...DEFAULT_SETTINGS, ...entries } as AppSettings;
}

export async function saveSettings(patch: Partial<AppSettings>): Promise<void> {
  if (!inDesktopShell()) {
    writeStorage(SETTINGS_STORAGE_KEY, { ...localSettings(), ...patch });
    return;
  }
  const store = await openSettingsStore();
  for (const [key, value] of Object.entries(patch)) {
    await store.set(key, value);
  }
  await store.save();
}

function localActivity(): ActivityMap {
  return (readStorageObject(ACTIVITY_STORAGE_KEY) ?? {}) as ActivityMap;
}

export async function loadActivity(): Promise<ActivityMap> {
  if (!inDesktopShell()) return localActivity();
  const store = await openActivityStore();
  return (await store.entries()) as ActivityMap;
}

export async function saveActivity(id: string, record: ActivityRecord): Promise<void> {
  if (!inDesktopShell()) {
    writeStorage(ACTIVITY_STORAGE_KEY, { ...localActivity(), [id]: record });
    return;
  }
  const store = await openActivityStore();
  await store.set(id, record);
  await store.save();
}

export async function removeActivity(id: string): Promise<void> {
  if (!inDesktopShell()) {
    const map = localActivity();
    delete map[id];
    writeStorage(ACTIVITY_STORAGE_KEY, map);
    return;
  }
  const store = await openActivityStore();
  await store.delete(id);
  await store.save();
}
