// Covers come from the catalogue's own host, to which the web view opens only a few
// connections at a time (six per host). A slow cover holds one for its whole transfer, so a
// screen full of covers could take them all and the catalogue's next page or filter request
// would wait behind pictures. Covers are therefore fetched here, at most COVER_SLOTS at a
// time, each one cancellable: a card that leaves the screen (a filter change) aborts its
// transfer, which frees its connection, and a waiting cover that is no longer wanted never
// starts. The fetch goes through the HTTP cache, so a cover seen before costs no request.

export const COVER_SLOTS = 3;

let running = 0;
const waiting = new Set<() => void>();

function abortError(): DOMException {
  return new DOMException("the cover is no longer wanted", "AbortError");
}

/** Waits for a free slot; rejects when the signal aborts first. */
function acquire(signal: AbortSignal): Promise<void> {
  if (signal.aborted) return Promise.reject(abortError());
  if (running < COVER_SLOTS) {
    running += 1;
    return Promise.resolve();
  }
  return new Promise((resolve, reject) => {
    const start = () => {
      signal.removeEventListener("abort", drop);
      running += 1;
      resolve();
    };
    const drop = () => {
      waiting.delete(start);
      reject(abortError());
    };
    waiting.add(start);
    signal.addEventListener("abort", drop, { once: true });
  });
}

function release(): void {
  running -= 1;
  const next = waiting.values().next();
  if (!next.done) {
    waiting.delete(next.value);
    next.value();
  }
}

/** Fetches a cover within the slot limit and answers an object URL of its bytes (the caller revokes it). */
export async function loadCover(url: string, signal: AbortSignal): Promise<string> {
  await acquire(signal);
  try {
    const response = await fetch(url, { signal });
    if (!response.ok) throw new Error(`cover answered ${response.status}`);
    return URL.createObjectURL(await response.blob());
  } finally {
    release();
  }
}

/** For tests: how many covers load and wait now. */
export function coverLoadsForTests(): { running: number; waiting: number } {
  return { running, waiting: waiting.size };
}
