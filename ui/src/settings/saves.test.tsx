import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import { installFakeShell } from "@/test/fake-shell";
import { collectSaveEntries, exportSaves, importSaves, SavesError } from "./saves";
import { SavesSection } from "./SavesSection";

vi.mock("sonner", async (original) => ({
  ...(await original<typeof import("sonner")>()),
  toast: { success: vi.fn(), error: vi.fn() },
}));

/** A shell whose save dialog picks "/b/saves.json" and whose saves_export records what it writes. */
function exportShell(fail = false) {
  const written: { path: string; contents: string }[] = [];
  const shell = installFakeShell({
    services: { "dialog.save": () => "/b/saves.json" },
    commands: {
      saves_export: (args) => {
        if (fail) throw "invalid-path";
        written.push(args as { path: string; contents: string });
        return null;
      },
    },
  });
  return { shell, written };
}

function importShell(text: string | (() => string)) {
  return installFakeShell({
    services: { "dialog.open": () => "/b/saves.json", "log.write": () => null },
    commands: { saves_import: () => (typeof text === "function" ? text() : text) },
  });
}

/** The lines the page wrote into the program's log, as [level, message]. */
function logLines(shell: ReturnType<typeof installFakeShell>) {
  return shell.service.mock.calls
    .filter(([op]) => op === "log.write")
    .map(([, args]) => [args?.level, args?.message]);
}

beforeEach(() => vi.clearAllMocks());
afterEach(() => vi.useRealTimers());

describe("exportSaves", () => {
  it("writes an empty backup named by the UTC date", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-10-14T23:30:00.000Z"));
    const { shell, written } = exportShell();
    await expect(exportSaves("Save the backup")).resolves.toBe(0);
    expect(shell.service).toHaveBeenCalledWith("dialog.save", {
      title: "Save the backup",
      defaultPath: "tevrasol-saves-2026-10-14.json",
      filters: [{ name: "JSON", extensions: ["json"] }],
    });
    expect(written).toEqual([
      {
        path: "/b/saves.json",
        contents: '{"format":"tevrasol-saves","version":1,"exportedAt":"2026-10-14T23:30:00.000Z","entries":{}}',
      },
    ]);
  });

  it("carries the engine's entries and leaves the program's own out", async () => {
    localStorage.setItem("tevrasol:locale", "en");
    localStorage.setItem("game-a", "one");
    localStorage.setItem("game-b", "two");
    const { written } = exportShell();
    expect(collectSaveEntries()).toEqual({ "game-a": "one", "game-b": "two" });
    await expect(exportSaves("t")).resolves.toBe(2);
    expect(JSON.parse(written[0].contents).entries).toEqual({ "game-a": "one", "game-b": "two" });
  });

  it("answers null outside the shell and for a cancelled dialog, and fails as 'failed'", async () => {
    await expect(exportSaves("t")).resolves.toBeNull();
    const cancelled = installFakeShell({ services: { "dialog.save": () => null } });
    await expect(exportSaves("t")).resolves.toBeNull();
    expect(cancelled.invoke).not.toHaveBeenCalled();
    exportShell(true);
    await expect(exportSaves("t")).rejects.toMatchObject({ name: "SavesError", code: "failed", message: "failed" });
  });
});

describe("importSaves", () => {
  it("restores text entries, replacing existing ones and skipping the program's own", async () => {
    localStorage.setItem("game-a", "old");
    localStorage.setItem("keep", "untouched");
    localStorage.setItem("tevrasol:locale", "tr");
    const shell = importShell(
      JSON.stringify({
        format: "tevrasol-saves",
        version: 2,
        entries: { "game-a": "new", "tevrasol:locale": "en", score: 5, "game-b": "b" },
      }),
    );
    await expect(importSaves("t")).resolves.toBe(2);
    expect(logLines(shell)).toEqual([["info", "saves imported from /b/saves.json"]]);
    expect(localStorage.getItem("game-a")).toBe("new");
    expect(localStorage.getItem("game-b")).toBe("b");
    expect(localStorage.getItem("score")).toBeNull();
    expect(localStorage.getItem("tevrasol:locale")).toBe("tr");
    expect(localStorage.getItem("keep")).toBe("untouched");
  });

  it.each([
    ["another format", '{"format":"other","version":1,"entries":{"a":"1"}}', "not a saves backup"],
    ["entries null", '{"format":"tevrasol-saves","version":1,"entries":null}', "not a saves backup"],
    ["entries an array", '{"format":"tevrasol-saves","version":1,"entries":["x"]}', "not a saves backup"],
    ["a JSON array", '[{"format":"tevrasol-saves","entries":{}}]', "not a saves backup"],
    ["not JSON", "format: tevrasol-saves", "not JSON"],
  ])("refuses %s as invalid, writes nothing and logs why", async (_, text, why) => {
    const shell = importShell(text);
    const failure = await importSaves("t").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SavesError);
    expect((failure as SavesError).code).toBe("invalid");
    expect(localStorage.length).toBe(0);
    expect(logLines(shell)).toEqual([["warn", `saves file /b/saves.json not imported: ${why}`]]);
  });

  it("reports a failing command as invalid and a cancelled dialog as nothing", async () => {
    const shell = importShell(() => {
      throw "too-large";
    });
    await expect(importSaves("t")).rejects.toMatchObject({ code: "invalid" });
    expect(logLines(shell)).toEqual([["warn", "saves file /b/saves.json not imported: too-large"]]);
    installFakeShell({ services: { "dialog.open": () => null } });
    await expect(importSaves("t")).resolves.toBeNull();
  });
});

describe("SavesSection", { timeout: 20_000 }, () => {
  it("reports outcomes as toasts", async () => {
    const user = userEvent.setup();
    installFakeShell({
      services: { "dialog.save": () => "/b/s.json", "dialog.open": () => "/b/s.json" },
      commands: {
        saves_export: () => null,
        saves_import: () => {
          throw "too-large";
        },
      },
    });
    render(
      <LocaleProvider>
        <SavesSection />
      </LocaleProvider>,
    );
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("No saved games yet, so the backup is empty."));
    await user.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("This file isn't a valid Tevrasol save backup."));
    expect(screen.getByRole("button", { name: "Import" })).toBeEnabled();
  });
});
