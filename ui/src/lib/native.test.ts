import { describe, expect, it } from "vitest";
import { installFakeShell } from "@/test/fake-shell";
import {
  ApiError,
  LibraryError,
  coverUrl,
  discordAvailable,
  discordStatus,
  invokeLibrary,
  libraryApi,
  libraryUsage,
  nativeCall,
} from "./native";

function failingWith(value: unknown) {
  return installFakeShell({
    commands: {
      library_remove: () => {
        throw value;
      },
    },
  });
}

describe("invokeLibrary error mapping", () => {
  it.each([
    ["busy", "busy"],
    ["cancelled", "cancelled"],
    ["invalid-swf", "invalid-swf"],
    ["invalid-target", "invalid-target"],
    ["invalid-title", "invalid-title"],
    ["network", "network"],
    ["too-large", "too-large"],
    ["invalid-id", "unknown"],
    ["not-found", "unknown"],
    ["invalid-url", "unknown"],
    ["No such file or directory (os error 2)", "unknown"],
    ["invalid args `dir` for command `library_remove`: missing field", "unknown"],
    ["BUSY", "unknown"],
    [null, "unknown"],
    [42, "unknown"],
    [{ code: "busy" }, "unknown"],
    [new Error("busy"), "unknown"],
  ])("rejection %j becomes %s", async (reason, code) => {
    failingWith(reason);
    const error = await libraryApi.remove("/lib", "game").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LibraryError);
    expect(error).toMatchObject({ name: "LibraryError", code, message: code });
  });

  it("outside the shell fails with unknown without calling anything", async () => {
    await expect(invokeLibrary("library_read", { dir: "/d", id: "x" })).rejects.toMatchObject({ code: "unknown" });
    await expect(libraryApi.move("/a", "/b")).rejects.toMatchObject({ code: "unknown" });
  });

  it("list never fails: empty outside the shell and on any error", async () => {
    expect(await libraryApi.list("/lib")).toEqual([]);
    installFakeShell({
      commands: {
        library_list: () => {
          throw "No such file or directory";
        },
      },
    });
    expect(await libraryApi.list("/lib")).toEqual([]);
  });
});

describe("libraryApi arguments", () => {
  it("a download sends the request keys in order, nulls as null, absent values left out", async () => {
    const shell = installFakeShell({ commands: { library_download: () => ({ id: "g" }) } });
    await libraryApi.download("/lib", {
      id: 7,
      slug: "g",
      title: "G",
      description: null,
      players: 2,
      file: "https://x/g.swf",
    });
    const [, , args] = shell.calls[0];
    const sent = JSON.parse(JSON.stringify(args));
    expect(Object.keys(sent.game)).toEqual(["slug", "title", "description", "players", "fileUrl"]);
    expect(sent.game).toEqual({ slug: "g", title: "G", description: null, players: 2, fileUrl: "https://x/g.swf" });
  });

  it("each operation uses its command and argument keys", async () => {
    const shell = installFakeShell({
      commands: Object.fromEntries(
        ["library_read", "library_update", "library_cancel", "library_import", "library_reveal", "library_move"].map((c) => [
          c,
          () => null,
        ]),
      ),
    });
    await libraryApi.read("/d", "a");
    await libraryApi.update("/d", "a", { favorite: true });
    await libraryApi.cancel("slug");
    await libraryApi.import("/d", "/x.swf");
    await libraryApi.reveal("/d", "a");
    await libraryApi.move("/d", "/e");
    expect(shell.calls.map(([, c, a]) => [c, a])).toEqual([
      ["library_read", { dir: "/d", id: "a" }],
      ["library_update", { dir: "/d", id: "a", patch: { favorite: true } }],
      ["library_cancel", { id: "slug" }],
      ["library_import", { dir: "/d", path: "/x.swf" }],
      ["library_reveal", { dir: "/d", id: "a" }],
      ["library_move", { from: "/d", to: "/e" }],
    ]);
  });
});

describe("nativeCall", () => {
  it("answers null outside the shell and on failure; wrappers turn null into false or 0", async () => {
    expect(await nativeCall("open_log_folder")).toBeNull();
    expect(await discordAvailable()).toBe(false);
    expect(await libraryUsage("/d")).toBe(0);
    const shell = installFakeShell({
      commands: {
        discord_status: () => {
          throw null;
        },
        library_usage: () => 1234,
      },
    });
    expect(await discordStatus(true)).toBe(false);
    expect(await libraryUsage("/d")).toBe(1234);
    expect(shell.calls.map(([, c, a]) => [c, a])).toEqual([
      ["discord_status", { reconnect: true }],
      ["library_usage", { path: "/d" }],
    ]);
  });

  it("sends an empty object to commands without arguments", async () => {
    const shell = installFakeShell({ commands: { open_log_folder: () => null } });
    await nativeCall("open_log_folder");
    expect(shell.invoke).toHaveBeenCalledWith("open_log_folder", {});
  });
});

describe("coverUrl", () => {
  it.each([null, ""])("no cover path (%j) gives no URL", (coverPath) => {
    installFakeShell();
    expect(coverUrl({ coverPath })).toBeNull();
  });

  it("a cover path becomes a local-file protocol URL", () => {
    installFakeShell();
    expect(coverUrl({ coverPath: "/lib/a b/cover.png" })).toBe("asset://localhost/%2Flib%2Fa%20b%2Fcover.png");
  });
});

it("ApiError carries its kind as name and message", () => {
  const error = new ApiError("maintenance");
  expect(error).toMatchObject({ name: "ApiError", kind: "maintenance", message: "maintenance" });
});
