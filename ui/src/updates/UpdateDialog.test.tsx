import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, it, vi } from "vitest";
import { Toaster } from "@/components/ui/sonner";
import { LocaleProvider } from "@/i18n/locale";
import { installFakeShell } from "@/test/fake-shell";
import { UpdateDialog } from "./UpdateDialog";
import { FIRST_CHECK_DELAY_MS, UpdaterProvider } from "./UpdaterProvider";

afterEach(() => {
  vi.useRealTimers();
  delete window.__TEVRASOL__;
});

it("the dialog opened from the toast takes the focus and keeps it, and dates the new version", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  localStorage.setItem("tevrasol:locale", "en");
  installFakeShell({
    services: {
      "updater.check": () => ({ version: "0.3.0", currentVersion: "0.2.0", date: "2026-12-10T12:00:00Z", body: "Better." }),
    },
  });
  render(
    <LocaleProvider>
      <UpdaterProvider autoCheck>
        <button type="button">Behind</button>
        <UpdateDialog playing={false} />
        <Toaster />
      </UpdaterProvider>
    </LocaleProvider>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
  });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const view = await screen.findByRole("button", { name: "View" });
  // The user came to the toast from a control behind it (Alt+T, or Tab).
  screen.getByRole("button", { name: "Behind" }).focus();
  view.focus();
  await user.keyboard("{Enter}");

  const dialog = await screen.findByRole("dialog");
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
  for (let i = 0; i < 4; i++) {
    await user.tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
  }
  const lines = [...dialog.querySelectorAll("[data-slot=dialog-description] span")].map((span) => span.textContent);
  expect(lines).toEqual(["Version 0.3.0 · Dec 10, 2026", "Current version: 0.2.0"]);
});
