import { afterEach, describe, expect, it } from "vitest";
import { gameStorage } from "./gameStorage";

const quota = () => new DOMException("full", "QuotaExceededError");

afterEach(() => localStorage.clear());

describe("gameStorage", () => {
  it("is the page's storage by property, as the engine uses it, and by method", () => {
    localStorage.setItem("tevrasol:locale", "en");
    const game = gameStorage(localStorage, quota, 100) as Storage & Record<string, string | undefined>;
    game["localhost/a.swf/save"] = "AAAA";
    expect(localStorage.getItem("localhost/a.swf/save")).toBe("AAAA");
    expect(game["localhost/a.swf/save"]).toBe("AAAA");
    expect(game["localhost/a.swf/none"]).toBeUndefined();
    expect(game.getItem("tevrasol:locale")).toBe("en");
    expect(Object.keys(game).sort()).toEqual(["localhost/a.swf/save", "tevrasol:locale"]);
    expect("localhost/a.swf/save" in game).toBe(true);
    delete game["localhost/a.swf/save"];
    expect(localStorage.getItem("localhost/a.swf/save")).toBeNull();
    game.setItem("k", "v");
    expect(game.length).toBe(2);
  });

  // Sizes are characters of key and value; the share is 20.
  it.each([
    { name: "writes up to the share", writes: [["a", "123456789"], ["b", "12345678"]], refused: [] },
    { name: "refuses the write that passes it", writes: [["a", "123456789"], ["b", "1234567890"]], refused: ["b"] },
    { name: "counts a rewritten key once", writes: [["a", "123456789"], ["a", "123456789"], ["b", "12345678"]], refused: [] },
    { name: "counts a key at its new size", writes: [["a", "1".repeat(19)], ["a", "1"], ["b", "1".repeat(17)]], refused: [] },
  ])("$name", ({ writes, refused }) => {
    const game = gameStorage(localStorage, quota, 20) as Storage & Record<string, string>;
    const failed: string[] = [];
    for (const [key, value] of writes) {
      try {
        game[key] = value;
      } catch (error) {
        expect((error as DOMException).name).toBe("QuotaExceededError");
        failed.push(key);
      }
    }
    expect(failed).toEqual(refused);
  });

  it("refuses only the game past its share: the page and a removed key's room are free", () => {
    const game = gameStorage(localStorage, quota, 20) as Storage & Record<string, string>;
    localStorage.setItem("other", "x".repeat(100));
    game["a"] = "x".repeat(19);
    expect(() => (game["b"] = "x")).toThrow("full");
    expect(localStorage.getItem("b")).toBeNull();
    localStorage.setItem("tevrasol:locale", "tr");
    delete game["a"];
    game["b"] = "x".repeat(19);
    game.clear();
    expect(localStorage.getItem("b")).toBeNull();
    expect(localStorage.getItem("other")).toHaveLength(100);
    expect(localStorage.getItem("tevrasol:locale")).toBe("tr");
  });
});
