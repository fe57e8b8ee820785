import { act, configure, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { LibraryContext, type LibraryContextValue } from "@/library/context";
import { DEFAULT_SETTINGS, type AppSettings } from "@/lib/store";
import { installFakeShell } from "@/test/fake-shell";
import { UpdaterProvider } from "@/updates/UpdaterProvider";
import { entry } from "@/test/library-fixtures";
import { DISCORD_POLL_MS } from "./DiscordConnectionRow";
import { SettingsScreen } from "./SettingsScreen";

vi.mock("sonner", async (original) => ({
  ...(await original<typeof import("sonner")>()),
  toast: { success: vi.fn(), error: vi.fn() },
}));

type Handler = (args: Record<string, unknown>) => unknown;

configure({ asyncUtilTimeout: 5000 });

function show(
  options: { services?: Record<string, Handler>; commands?: Record<string, Handler>; games?: number; settings?: Partial<AppSettings> } = {},
) {
  const shell = installFakeShell({
    services: { "app.version": () => "0.2.0", "autostart.isEnabled": () => false, ...options.services },
    commands: { library_usage: () => 0, discord_available: () => true, discord_status: () => false, ...options.commands },
  });
  const onChange = vi.fn();
  const games = Array.from({ length: options.games ?? 0 }, (_, i) => entry(`game-${i}`));
  const library = { games } as unknown as LibraryContextValue;
  render(
    <LocaleProvider>
      <UpdaterProvider autoCheck={false}>
        <LibraryContext.Provider value={library}>
          <TooltipProvider>
          <SettingsScreen
            settings={{ ...DEFAULT_SETTINGS, libraryDir: "/lib", ...options.settings }}
            onChange={onChange}
            onAbout={() => {}}
          />
          </TooltipProvider>
        </LibraryContext.Provider>
      </UpdaterProvider>
    </LocaleProvider>,
  );
  return { shell, onChange };
}

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  vi.clearAllMocks();
});
afterEach(() => vi.useRealTimers());

describe("SettingsScreen", { timeout: 20_000 }, () => {
  it("keeps the move question open when the move is refused, and moves on the next try", async () => {
    const user = userEvent.setup();
    const answers: unknown[] = ["busy", 2];
    const { shell, onChange } = show({
      games: 2,
      services: { "dialog.open": () => "/new" },
      commands: {
        library_move: () => {
          const answer = answers.shift();
          if (typeof answer === "string") throw answer;
          return answer;
        },
      },
    });
    await user.click(screen.getByRole("button", { name: "Change" }));
    expect(await screen.findByRole("alertdialog")).toHaveTextContent("Your library has 2 games.");
    expect(shell.service).toHaveBeenCalledWith("dialog.open", {
      title: "Choose a folder for your games",
      directory: true,
      multiple: false,
      defaultPath: "/lib",
    });

    await user.click(screen.getByRole("button", { name: "Move" }));
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Couldn't move your games.", {
        description: "Wait for running downloads to finish first.",
      }),
    );
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(onChange).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "Move" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument());
    expect(shell.invoke).toHaveBeenLastCalledWith("library_move", { from: "/lib", to: "/new" });
    expect(onChange).toHaveBeenCalledWith({ libraryDir: "/new" });
    expect(toast.success).toHaveBeenCalledWith("2 games moved.");
  });

  it.each([
    ["the same folder again", "/lib", 2, undefined],
    ["a new folder for an empty library", "/new", 0, { libraryDir: "/new" }],
  ])("asks nothing when choosing %s", async (_, picked, games, patch) => {
    const user = userEvent.setup();
    const { shell, onChange } = show({ games, services: { "dialog.open": () => picked } });
    await user.click(screen.getByRole("button", { name: "Change" }));
    await waitFor(() => expect(shell.service).toHaveBeenCalledWith("dialog.open", expect.anything()));
    await act(async () => {});
    if (patch) expect(onChange).toHaveBeenCalledWith(patch);
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    if (!patch) expect(onChange).not.toHaveBeenCalled();
  });

  it("returns the autostart switch to the real state when the change does not take", async () => {
    const user = userEvent.setup();
    const { shell } = show({ services: { "autostart.enable": () => null } });
    const toggle = screen.getByRole("switch", { name: "Start when you sign in" });
    await waitFor(() => expect(toggle).toBeEnabled());
    await user.click(toggle);
    await waitFor(() => expect(shell.service).toHaveBeenCalledWith("autostart.enable", undefined));
    await waitFor(() => expect(shell.service.mock.calls.filter(([op]) => op === "autostart.isEnabled")).toHaveLength(2));
    await waitFor(() => expect(toggle).not.toBeChecked());
  });

  it("names Windows in the autostart switch only on Windows", () => {
    const agent = vi
      .spyOn(navigator, "userAgent", "get")
      .mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/130.0.0.0");
    try {
      show();
      expect(screen.getByRole("switch", { name: "Start with Windows" })).toBeInTheDocument();
    } finally {
      agent.mockRestore();
    }
  });

  it("shows the Discord connection and follows it every ten seconds", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let connected = false;
    show({ commands: { discord_status: () => connected } });
    expect(await screen.findByText("Not connected")).toBeInTheDocument();
    expect(screen.getByText("Couldn't reach Discord. Make sure the Discord desktop app is running.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeInTheDocument();
    expect(screen.getByTestId("discord-dot")).toHaveClass("bg-destructive");

    connected = true;
    await act(async () => vi.advanceTimersByTime(DISCORD_POLL_MS));
    expect(await screen.findByText("Connected")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Reconnect" })).not.toBeInTheDocument();
  });

  it("shows the version and runs a manual update check", async () => {
    const user = userEvent.setup();
    const { shell } = show({ services: { "updater.check": () => new Promise(() => {}) } });
    expect(await screen.findByText("Version 0.2.0")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Check now" }));
    expect(shell.service).toHaveBeenCalledWith("updater.check", undefined);
    expect(await screen.findByRole("button", { name: "Checking..." })).toBeDisabled();
  });

  it("says Discord is not set up only when the command answers false", async () => {
    show({ commands: { discord_available: () => false } });
    expect(await screen.findByText("Discord integration isn't set up in this version yet.")).toBeInTheDocument();
    expect(screen.queryByText("Connection")).not.toBeInTheDocument();
  });
});
