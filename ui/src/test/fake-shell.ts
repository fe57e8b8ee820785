import { vi } from "vitest";
import type { TevrasolBridge } from "@/lib/bridge";

export interface FakeShell {
  bridge: TevrasolBridge;
  stores: Record<string, Record<string, unknown>>;
  invoke: ReturnType<typeof vi.fn>;
  service: ReturnType<typeof vi.fn>;
  calls: [string, string, Record<string, unknown> | undefined][];
  /** Delivers an app event to the page's current subscribers. */
  emit(event: string, payload: unknown): void;
}

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the desktop shell: an in-memory settings-store service and handlers for the
 * other operations and commands. A handler that throws makes the call reject with that value.
 */
export function installFakeShell(
  options: {
    stores?: Record<string, Record<string, unknown>>;
    services?: Record<string, Handler>;
    commands?: Record<string, Handler>;
  } = {},
): FakeShell {
  const stores: Record<string, Record<string, unknown>> = structuredClone(options.stores ?? {});
  const calls: FakeShell["calls"] = [];
  const storeOps: Record<string, Handler> = {
    "store.load": ({ path, defaults }) => {
      stores[path as string] = { ...(defaults as object), ...(stores[path as string] ?? {}) };
      return null;
    },
    "store.entries": ({ path }) => Object.entries(stores[path as string] ?? {}),
    "store.set": ({ path, key, value }) => {
      stores[path as string][key as string] = value;
      return null;
    },
    "store.delete": ({ path, key }) => delete stores[path as string][key as string],
    "store.save": () => null,
  };
  // The shell's watch over the web process: nothing ended before this page.
  const watchOps: Record<string, Handler> = {
    "webview.watch": () => null,
    "webview.unwatch": () => null,
    "webview.lastEnd": () => null,
  };
  const run = async (table: Record<string, Handler>, kind: string, name: string, args?: Record<string, unknown>) => {
    calls.push([kind, name, args]);
    const handler = table[name];
    if (!handler) throw `no handler for ${name}`;
    return handler(args ?? {});
  };
  const service = vi.fn((op: string, args?: Record<string, unknown>) =>
    run({ ...storeOps, ...watchOps, ...options.services }, "service", op, args),
  );
  const invoke = vi.fn((command: string, args?: Record<string, unknown>) =>
    run(options.commands ?? {}, "invoke", command, args),
  );
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  });
  const emit = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const bridge: TevrasolBridge = {
    invoke,
    service,
    listen,
    convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
  };
  window.__TEVRASOL__ = bridge;
  return { bridge, stores, invoke, service, calls, emit };
}
