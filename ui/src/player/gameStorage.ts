// A game's view of the page's local storage. Every game's saves and the page's own settings
// share the one storage of the page's origin (about 5 MiB), so a game that saved without end
// would leave no room for the saves of other games or for the page. Through this view a game
// may keep at most its share: past it, its own writes fail as a full storage's do (the engine
// then reports a failed save), and nothing else is refused. Keys and values are those of the
// page's storage itself, so saves stay where they are.
//
// The engine keys a save by the movie's host and path and the save's name:
// "localhost/<game>.swf/<name>" for a game's own saves, "localhost//<name>" for saves under
// the path "/", which the games of a series share.

/** What one game may keep, in characters of keys and values; the saves under "/" get as much again. */
export const GAME_STORAGE_SHARE = 1024 * 1024;

const METHODS = new Set(["getItem", "setItem", "removeItem", "key", "clear", "length"]);

/** The key prefixes of a game's own saves and of the saves shared under "/". */
export interface SaveKeys {
  /** "localhost/<game>.swf/", or null while the game is not known. */
  own: string | null;
  shared: string;
}

/** The key prefixes of the saves of the movie `swfFileName` played at the page's address `pageUrl`. */
export function saveKeys(pageUrl: string, swfFileName?: string): SaveKeys {
  const page = new URL(pageUrl);
  const movie = swfFileName === undefined ? null : new URL(swfFileName, page);
  return { own: movie && `${movie.hostname}${movie.pathname}/`, shared: `${page.hostname}//` };
}

// The characters a set of keys holds, kept up to date as keys are written and removed.
class Pool {
  private readonly sizes = new Map<string, number>();
  used = 0;
  /** The pool's usage were `key` to hold `size` characters. */
  with(key: string, size: number): number {
    return this.used - (this.sizes.get(key) ?? 0) + size;
  }
  set(key: string, size: number): void {
    this.used = this.with(key, size);
    if (size > 0) this.sizes.set(key, size);
    else this.sizes.delete(key);
  }
  keys(): string[] {
    return [...this.sizes.keys()];
  }
}

/**
 * `storage` as a game may use it: by its methods or by keys as properties (the engine reads,
 * writes and deletes `storage[key]`). The game's usage counts its own saves already in the
 * storage (`keys.own`) and every key it writes, at the size it wrote; the saves under "/" of
 * all games count together as well. A write that would take either past `share` throws what
 * `quotaError` makes; a write that does not grow the usage always goes through. `clear`
 * removes only the keys the game counts.
 */
export function gameStorage(
  storage: Storage,
  keys: SaveKeys,
  quotaError: () => Error,
  share: number = GAME_STORAGE_SHARE,
): Storage {
  const game = new Pool();
  const shared = new Pool();
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null) continue;
    const size = key.length + (storage.getItem(key)?.length ?? 0);
    if (keys.own !== null && key.startsWith(keys.own)) game.set(key, size);
    if (key.startsWith(keys.shared)) shared.set(key, size);
  }
  const grows = (pool: Pool, key: string, size: number) => {
    const next = pool.with(key, size);
    return next > share && next > pool.used;
  };

  const setItem = (key: string, value: string) => {
    key = String(key);
    value = String(value);
    const size = key.length + value.length;
    const isShared = key.startsWith(keys.shared);
    if (grows(game, key, size) || (isShared && grows(shared, key, size))) throw quotaError();
    storage.setItem(key, value);
    game.set(key, size);
    if (isShared) shared.set(key, size);
  };
  const removeItem = (key: string) => {
    key = String(key);
    storage.removeItem(key);
    game.set(key, 0);
    shared.set(key, 0);
  };
  const methods: Record<string, unknown> = {
    getItem: (key: string) => storage.getItem(key),
    setItem,
    removeItem,
    key: (index: number) => storage.key(index),
    clear: () => game.keys().forEach(removeItem),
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
