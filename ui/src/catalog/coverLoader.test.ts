import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COVER_SLOTS, coverLoadsForTests, loadCover } from "./coverLoader";

// Each fetched cover waits until the test answers it; the fetch sees the caller's signal.
let pending: { url: string; signal: AbortSignal; answer(): void }[];

beforeEach(() => {
  pending = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (url: string, init: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const signal = init.signal!;
          signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
          pending.push({ url, signal, answer: () => resolve(new Response(url)) });
        }),
    ),
  );
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:cover-${++n}`);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("loadCover", () => {
  it(`keeps at most ${COVER_SLOTS} covers in flight; aborts free their slot or drop them from the queue`, async () => {
    const controllers = Array.from({ length: 6 }, () => new AbortController());
    const loads = controllers.map((c, i) => loadCover(`http://site/covers/${i}.png`, c.signal));
    loads.forEach((load) => load.catch(() => {}));
    await settle();
    expect(pending.map((p) => p.url)).toEqual([0, 1, 2].map((i) => `http://site/covers/${i}.png`));
    expect(coverLoadsForTests()).toEqual({ running: 3, waiting: 3 });

    // A waiting cover that is no longer wanted never starts.
    controllers[3].abort();
    await expect(loads[3]).rejects.toMatchObject({ name: "AbortError" });
    expect(coverLoadsForTests().waiting).toBe(2);

    // A running cover that is aborted cancels its transfer and hands its slot on.
    controllers[0].abort();
    await expect(loads[0]).rejects.toMatchObject({ name: "AbortError" });
    expect(pending[0].signal.aborted).toBe(true);
    await settle();
    expect(pending.map((p) => p.url).at(-1)).toBe("http://site/covers/4.png");

    pending[1].answer();
    await expect(loads[1]).resolves.toMatch(/^blob:cover-/);
    await settle();
    expect(pending.map((p) => p.url).at(-1)).toBe("http://site/covers/5.png");
    for (const p of pending.slice(2)) p.answer();
    await Promise.all([loads[2], loads[4], loads[5]]);
    expect(coverLoadsForTests()).toEqual({ running: 0, waiting: 0 });
  });

  it("a cover that answers an error status fails and frees its slot", async () => {
    vi.mocked(fetch).mockResolvedValueOnce(new Response("", { status: 404 }));
    await expect(loadCover("http://site/covers/missing.png", new AbortController().signal)).rejects.toThrow("404");
    expect(coverLoadsForTests()).toEqual({ running: 0, waiting: 0 });
  });
});
