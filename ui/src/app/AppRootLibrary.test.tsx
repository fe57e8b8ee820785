import { act, configure, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetStoresForTests } from "@/lib/store";
import { installFakeShell } from "@/test/fake-shell";
import { entry } from "@/test/library-fixtures";
import { AppRoot } from "./AppRoot";

vi.mock("@/lib/catalog", () => ({ fetchGamesBySlugs: vi.fn(async () => []) }));

// The whole frame renders slowly on a busy machine.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  resetStoresForTests();
  localStorage.setItem("tevrasol:locale", "en");
});

describe("AppRoot with the library", { timeout: 20_000 }, () => {
  it("lists the folder of the settings, plays through the frame, shows the drop overlay and syncs the tray", async () => {
    const none = () => null;
    const shell = installFakeShell({
      stores: { "settings.json": { setupComplete: true, libraryDir: "/games", lastSeenVersion: "0.2.0" } },
      services: {
        "window.isMaximized": () => false,
        "window.setFullscreen": () => null,
        "app.version": () => "0.2.0",
      },
      commands: {
        library_list: ({ dir }) => (dir === "/games" ? [entry("sky", { title: "Sky Racer" })] : []),
        set_tray_labels: none,
        set_tray_recent: none,
        set_close_to_tray: none,
        discord_set_presence: none,
        library_read: () => new Promise(() => {}),
      },
    });
    const user = userEvent.setup();
    render(<AppRoot />);
    const card = await screen.findByTestId("library-card");
    expect(within(card).getByRole("heading", { name: "Sky Racer" })).toBeInTheDocument();
    expect(shell.calls).toContainEqual(["invoke", "set_tray_labels", { show: "Show Tevrasol", quit: "Quit", recent: "Recently played" }]);

    await waitFor(() => expect(shell.bridge.listen).toHaveBeenCalledWith("drag-drop", expect.any(Function)));
    act(() => shell.emit("drag-drop", { type: "enter", paths: ["/x/a.swf"] }));
    expect(await screen.findByText("Drop to add to your library")).toBeInTheDocument();
    act(() => shell.emit("drag-drop", { type: "leave", paths: [] }));
    await waitFor(() => expect(screen.queryByText("Drop to add to your library")).not.toBeInTheDocument());

    await user.click(within(card).getByRole("button", { name: /^Play: / }));
    await waitFor(() => expect(document.querySelector("main")).toHaveAttribute("data-screen", "player"));
    await waitFor(() =>
      expect(shell.calls).toContainEqual([
        "invoke",
        "discord_set_presence",
        { presence: expect.objectContaining({ details: "Sky Racer", state: "Arcade" }) },
      ]),
    );
  });
});
