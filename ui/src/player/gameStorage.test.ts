import { afterEach, describe, expect, it } from "vitest";
import { gameStorage, saveKeys } from "./gameStorage";

const quota = () => new DOMException("full", "QuotaExceededError");
// The engine's keys of a game played as a.swf at the page's address.
const keys = saveKeys("app://localhost/index.html", "a.swf");
const own = (name: string) => `localhost/a.swf/${name}`;
const shared = (name: string) => `localhost//${name}`;

type Game = Storage & Record<string, string | undefined>;

afterEach(() => localStorage.clear());

// Writes each [key, value] as the engine does; answers the keys whose write was refused.
function write(game: Game, writes: string[][]): string[] {
  const refused: string[] = [];
  for (const [key, value] of writes) {
    try {
      game[key] = value;
    } catch (error) {
      expect((error as DOMException).name).toBe("QuotaExceededError");
      refused.push(key);
    }
  }
  return refused;
}

describe("saveKeys", () => {
  it("names the engine's keys of a game's own saves and of the saves under /", () => {
    expect(keys).toEqual({ own: "localhost/a.swf/", shared: "localhost//" });
    expect(saveKeys("app://localhost/index.html")).toEqual({ own: null, shared: "localhost//" });
  });
});

describe("gameStorage", () => {
  it("is the page's storage by property, as the engine uses it, and by method", () => {
    localStorage.setItem("tevrasol:locale", "en");
    const game = gameStorage(localStorage, keys, quota, 100) as Game;
    game[own("save")] = "AAAA";
    expect(localStorage.getItem(own("save"))).toBe("AAAA");
    expect(game[own("save")]).toBe("AAAA");
    expect(game[own("none")]).toBeUndefined();
    expect(game.getItem("tevrasol:locale")).toBe("en");
    expect(Object.keys(game).sort()).toEqual([own("save"), "tevrasol:locale"]);
    expect(own("save") in game).toBe(true);
    delete game[own("save")];
    expect(localStorage.getItem(own("save"))).toBeNull();
    game.setItem("k", "v");
    expect(game.length).toBe(2);
  });

  // Sizes are characters of key and value ("localhost/a.swf/x" is 17, "localhost//x" 12); the share is 40.
  it.each([
    { name: "writes up to the share", before: [], writes: [[own("x"), "1".repeat(13)], ["y", "1".repeat(9)]], refused: [] },
    { name: "refuses the write that passes it", before: [], writes: [[own("x"), "1".repeat(13)], ["y", "1".repeat(10)]], refused: ["y"] },
    { name: "counts a rewritten key at its new size", before: [], writes: [["y", "1".repeat(39)], ["y", "1"], ["z", "1".repeat(37)]], refused: [] },
    { name: "counts the game's saves already stored", before: [[own("x"), "1".repeat(13)]], writes: [["y", "1".repeat(10)]], refused: ["y"] },
    { name: "does not count other games' saves", before: [["localhost/b.swf/x", "1".repeat(100)]], writes: [["y", "1".repeat(39)]], refused: [] },
    {
      name: "counts all saves under / together",
      before: [[shared("b"), "1".repeat(10)]],
      writes: [[shared("x"), "1".repeat(5)], [shared("y"), "1"]],
      refused: [shared("y")],
    },
    {
      name: "lets a write through that does not grow a share already passed",
      before: [[own("x"), "1".repeat(50)]],
      writes: [[own("x"), "1".repeat(40)], [own("y"), "1"], [own("x"), "1"], [own("y"), "1"]],
      refused: [own("y")],
    },
  ])("$name", ({ before, writes, refused }) => {
    for (const [key, value] of before) localStorage.setItem(key, value);
    expect(write(gameStorage(localStorage, keys, quota, 40) as Game, writes)).toEqual(refused);
  });

  it("refuses only the game past its share: the page, and the room of a removed key, stay free", () => {
    const game = gameStorage(localStorage, keys, quota, 20) as Game;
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
