import { act, render } from "@testing-library/react";
import { IntlProvider } from "use-intl";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import en from "@/i18n/en";
import tr from "@/i18n/tr";
import { compareVersions, notesFor, releaseNotes, releaseNotesSince } from "./releaseNotes";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, UpdaterProvider } from "./UpdaterProvider";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }) }));

const service = vi.fn();

function mount(autoCheck: boolean) {
  const tree = (on: boolean) => (
    <IntlProvider locale="en" messages={en}>
      <UpdaterProvider autoCheck={on}>
        <span />
      </UpdaterProvider>
    </IntlProvider>
  );
  const view = render(tree(autoCheck));
  return { ...view, set: (on: boolean) => view.rerender(tree(on)) };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("automatic update checks", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    service.mockReset();
    service.mockResolvedValue({ version: "0.3.0", currentVersion: "0.2.0" });
    window.__TEVRASOL__ = { service, invoke: vi.fn(), listen: vi.fn(), convertFileSrc: (p: string) => p };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__TEVRASOL__;
    vi.mocked(toast).mockClear();
  });

  it("checks 4 s after start and then every 6 hours, announcing a version once", async () => {
    mount(true);
    await advance(FIRST_CHECK_DELAY_MS - 1);
    expect(service).not.toHaveBeenCalled();
    await advance(1);
    expect(service).toHaveBeenCalledWith("updater.check", undefined);
    await advance(CHECK_INTERVAL_MS);
    expect(service).toHaveBeenCalledTimes(2);
    expect(toast).toHaveBeenCalledTimes(1);
    expect(vi.mocked(toast).mock.calls[0][0]).toBe("Tevrasol 0.3.0 is out");
  });

  it("does not check while off, stops when switched off and announces no version twice", async () => {
    const view = mount(false);
    await advance(CHECK_INTERVAL_MS);
    expect(service).not.toHaveBeenCalled();
    view.set(true);
    await advance(FIRST_CHECK_DELAY_MS);
    expect(service).toHaveBeenCalledTimes(1);
    view.set(false);
    await advance(CHECK_INTERVAL_MS * 2);
    expect(service).toHaveBeenCalledTimes(1);
    view.set(true);
    await advance(FIRST_CHECK_DELAY_MS);
    expect(service).toHaveBeenCalledTimes(2);
    expect(toast).toHaveBeenCalledTimes(1);
  });

  it("keeps its schedule when the language changes", async () => {
    const tree = (locale: "en" | "tr") => (
      <IntlProvider locale={locale} messages={locale === "en" ? en : tr}>
        <UpdaterProvider autoCheck>
          <span />
        </UpdaterProvider>
      </IntlProvider>
    );
    const view = render(tree("en"));
    await advance(FIRST_CHECK_DELAY_MS);
    expect(service).toHaveBeenCalledTimes(1);
    view.rerender(tree("tr"));
    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    expect(service).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(service).toHaveBeenCalledTimes(2);
  });

  it("a failed check is silent", async () => {
    service.mockRejectedValue("network");
    mount(true);
    await advance(FIRST_CHECK_DELAY_MS);
    expect(toast).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
  });
});

describe("versions and release notes", () => {
  it.each([
    ["0.2.0", "0.2", 0],
    ["0.10.0", "0.9.9", 1],
    ["1.0.0-beta", "1.0.0", 0],
    ["1.0.0.5", "1.0.0", 0],
  ])("compareVersions(%s, %s) has sign %i", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it.each([
    [null, "0.2.0", ["0.2.0"]],
    ["0.2.0", "0.2.0", []],
    ["0.1.0", "0.2.0", ["0.2.0"]],
    ["0.1.0", "0.1.5", []],
  ])("releaseNotesSince(%s, %s)", (lastSeen, current, versions) => {
    expect(releaseNotesSince(lastSeen, current).map((e) => e.version)).toEqual(versions);
  });

  it("have the same notes in both languages, naming Windows only on Windows", () => {
    for (const entry of releaseNotes) {
      const kinds = (notes: unknown[]) => notes.map((note) => typeof note);
      expect(kinds(entry.notes.tr)).toEqual(kinds(entry.notes.en));
      for (const locale of ["en", "tr"]) {
        expect(notesFor(entry, locale, false).filter((note) => note.includes("Windows"))).toEqual([]);
        expect(notesFor(entry, locale, true).some((note) => note.includes("Windows"))).toBe(true);
      }
    }
    expect(notesFor(releaseNotes[0], "en", false)[8]).toBe(
      "Tevrasol remembers its window size and position, no longer opens twice, and starts quietly in the tray when you sign in.",
    );
  });
});
