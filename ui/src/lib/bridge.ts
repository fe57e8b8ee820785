// The page's side of the bridge to the desktop shell. The shell injects `window.__TEVRASOL__`
// before any page script runs; everything native goes through the four functions here.

export interface TevrasolBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  service(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __TEVRASOL__?: TevrasolBridge;
  }
}

/** True when the page runs inside the program's main window. */
export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__TEVRASOL__ != null;
}

function bridge(): TevrasolBridge {
  const b = typeof window !== "undefined" ? window.__TEVRASOL__ : undefined;
  if (!b) throw new Error("not running inside the desktop shell");
  return b;
}

/** Calls one of the program's commands. Rejects with the command's error value as is. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Calls a service operation of the shell ("window.minimize", "store.set", ...). */
export function service<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().service(operation, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to an app-wide event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  try {
    return bridge().listen(event, handler as (payload: unknown) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The local-file protocol URL under which the shell serves a local file. */
export function convertFileSrc(path: string): string {
  return bridge().convertFileSrc(path);
}

/**
 * Subscribes for as long as a component lives. The returned cleanup releases the
 * subscription, also when it is only established after the cleanup ran.
 */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let released = false;
  let stop: (() => void) | null = null;
  listen<T>(event, handler).then(
    (unlisten) => {
      if (released) unlisten();
      else stop = unlisten;
    },
    () => {},
  );
  return () => {
    released = true;
    stop?.();
    stop = null;
  };
}
