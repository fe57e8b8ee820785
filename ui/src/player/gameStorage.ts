// A game's view of the page's local storage. Every game's saves and the page's own settings
// share the one storage of the page's origin (about 5 MiB), so a game that saved without end
// would leave no room for the saves of other games or for the page. Through this view a game
// may keep at most its share: past it, its own writes fail as a full storage's do (the engine
// then reports a failed save), and nothing else is refused. Keys and values are those of the
// page's storage itself, so saves stay where they are.

/** What one game may keep, in characters of the keys it writes and their values. */
export const GAME_STORAGE_SHARE = 1024 * 1024;

const METHODS = new Set(["getItem", "setItem", "removeItem", "key", "clear", "length"]);

/**
 * `storage` as a game may use it: by its methods or by keys as properties (the engine reads,
 * writes and deletes `storage[key]`). A write that would take the game past `share` throws
 * what `quotaError` makes; the game's usage counts each key it has written at the size it
 * wrote, and a key it removes no longer counts. `clear` removes only the keys the game wrote.
 */
export function gameStorage(
  storage: Storage,
  quotaError: () => Error,
  share: number = GAME_STORAGE_SHARE,
): Storage {
  const written = new Map<string, number>();
  let used = 0;

  const setItem = (key: string, value: string) => {
    key = String(key);
    value = String(value);
    const size = key.length + value.length;
    const next = used - (written.get(key) ?? 0) + size;
    if (next > share) throw quotaError();
    storage.setItem(key, value);
    written.set(key, size);
    used = next;
  };
  const removeItem = (key: string) => {
    key = String(key);
    storage.removeItem(key);
    used -= written.get(key) ?? 0;
    written.delete(key);
  };
  const methods: Record<string, unknown> = {
    getItem: (key: string) => storage.getItem(key),
    setItem,
    removeItem,
    key: (index: number) => storage.key(index),
    clear: () => [...written.keys()].forEach(removeItem),
  };

  return new Proxy({} as Storage, {
    get(_, prop) {
      if (typeof prop !== "string") return undefined;
      if (prop === "length") return storage.length;
      if (METHODS.has(prop)) return methods[prop];
      return storage.getItem(prop) ?? undefined;
    },
    set(_, prop, value) {
      if (typeof prop !== "string" || METHODS.has(prop)) return false;
      setItem(prop, value);
      return true;
    },
    deleteProperty(_, prop) {
      if (typeof prop === "string" && !METHODS.has(prop)) removeItem(prop);
      return true;
    },
    has(_, prop) {
      return typeof prop === "string" && (METHODS.has(prop) || storage.getItem(prop) !== null);
    },
    ownKeys() {
      return Object.keys(storage);
    },
    getOwnPropertyDescriptor(_, prop) {
      const value = typeof prop === "string" ? storage.getItem(prop) : null;
      return value === null ? undefined : { value, writable: true, enumerable: true, configurable: true };
    },
  });
}
