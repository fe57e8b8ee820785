import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import confetti from "canvas-confetti";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import { installFakeShell } from "@/test/fake-shell";
import { SetupWizard } from "./SetupWizard";

// The confetti library: `create` makes a burst function on a given canvas.
const burst = vi.hoisted(() => {
  let finish: () => void = () => {};
  const fire = Object.assign(
    vi.fn((_options: object) => new Promise<void>((resolve) => (finish = resolve))),
    { reset: vi.fn() },
  );
  return { fire, end: () => finish() };
});
vi.mock("canvas-confetti", () => ({ default: { create: vi.fn(() => burst.fire) } }));

function renderWizard(onComplete = vi.fn()) {
  render(
    <LocaleProvider>
      <SetupWizard onComplete={onComplete} />
    </LocaleProvider>,
  );
  return onComplete;
}

const next = () => screen.getByRole("button", { name: /^(Next|İleri)/ });

beforeEach(() => {
  localStorage.setItem("tevrasol:locale", "en");
  burst.fire.mockClear();
  vi.mocked(confetti.create).mockClear();
});
afterEach(() => vi.restoreAllMocks());

describe("SetupWizard", () => {
  it("outside the shell suggests Documents/Tevrasol and finishes with it", async () => {
    const user = userEvent.setup();
    const onComplete = renderWizard();
    expect(screen.getByText("1/3")).toBeInTheDocument();
    await user.click(next());
    expect((await screen.findByRole("textbox", { name: "Where should your games live?" })).textContent).toBe(
      "Documents/Tevrasol",
    );
    expect(screen.getByText("2/3")).toBeInTheDocument();
    await user.click(next());
    await user.click(await screen.findByRole("button", { name: "Let's go!" }));
    expect(onComplete).toHaveBeenCalledWith("Documents/Tevrasol");
  });

  it("Next works before the default folder is known; Let's go! waits for a folder", async () => {
    let resolveDocs: (path: string) => void = () => {};
    installFakeShell({
      services: {
        "path.baseDir": () => new Promise<string>((resolve) => (resolveDocs = resolve)),
        "path.join": ({ paths }) => (paths as string[]).join("/"),
      },
    });
    const user = userEvent.setup();
    const onComplete = renderWizard();
    await user.click(next());
    expect((await screen.findByRole("textbox")).textContent).toBe("");
    await user.click(next());
    const start = await screen.findByRole("button", { name: "Let's go!" });
    expect(start).toBeDisabled();
    await act(async () => resolveDocs("/home/ada/Documents"));
    expect(start).toBeEnabled();
    await user.click(start);
    expect(onComplete).toHaveBeenCalledWith("/home/ada/Documents/Tevrasol");
  });

  it("Change opens a single-folder picker at the current folder; a cancel changes nothing", async () => {
    const answers: (string | null)[] = [null, "/media/games"];
    const shell = installFakeShell({
      services: {
        "path.baseDir": () => "/d",
        "path.join": ({ paths }) => (paths as string[]).join("/"),
        "dialog.open": () => answers.shift() ?? null,
      },
    });
    const user = userEvent.setup();
    renderWizard();
    await user.click(next());
    const field = await screen.findByRole("textbox");
    await vi.waitFor(() => expect(field.textContent).toBe("/d/Tevrasol"));
    await user.click(screen.getByRole("button", { name: "Change" }));
    expect(shell.service).toHaveBeenLastCalledWith("dialog.open", {
      title: "Choose a folder for your games",
      directory: true,
      multiple: false,
      defaultPath: "/d/Tevrasol",
    });
    expect(field.textContent).toBe("/d/Tevrasol");
    await user.click(screen.getByRole("button", { name: "Change" }));
    await vi.waitFor(() => expect(field.textContent).toBe("/media/games"));
    expect(field).toHaveAttribute("title", "/media/games");
  });

  it("confetti fires 320 ms after moving forward onto the last step, never going back", async () => {
    vi.useFakeTimers();
    try {
      renderWizard();
      const forward = () => fireEvent.click(next());
      forward();
      forward();
      act(() => vi.advanceTimersByTime(319));
      expect(burst.fire).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(burst.fire).toHaveBeenCalledTimes(1);
      // Its own canvas, drawn on the page's thread, never handed to a worker.
      const [canvas, options] = vi.mocked(confetti.create).mock.calls[0];
      expect(options).toMatchObject({ useWorker: false, resize: true });
      expect((canvas as HTMLCanvasElement).isConnected).toBe(true);
      expect(vi.mocked(burst.fire).mock.calls[0][0]).toMatchObject({
        particleCount: 90,
        spread: 75,
        startVelocity: 32,
        scalar: 0.9,
        ticks: 160,
        colors: ["#7c3aed", "#c026d3", "#dc2626", "#ffffff"],
      });
      await act(async () => burst.end());
      expect((canvas as HTMLCanvasElement).isConnected).toBe(false);
      fireEvent.click(screen.getByRole("button", { name: /Back/ }));
      act(() => vi.advanceTimersByTime(1000));
      expect(burst.fire).toHaveBeenCalledTimes(1);
      forward();
      act(() => vi.advanceTimersByTime(1000));
      expect(burst.fire).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("with reduced motion no confetti is drawn", () => {
    vi.useFakeTimers();
    window.matchMedia = vi.fn().mockReturnValue({ matches: true }) as unknown as typeof window.matchMedia;
    try {
      renderWizard();
      fireEvent.click(next());
      fireEvent.click(next());
      act(() => vi.advanceTimersByTime(1000));
      expect(burst.fire).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
      delete (window as { matchMedia?: unknown }).matchMedia;
    }
  });

  it("choosing Türkçe switches the wizard's texts at once", async () => {
    const user = userEvent.setup();
    renderWizard();
    expect(screen.getByRole("radio", { name: "English" })).toBeChecked();
    await user.click(screen.getByRole("radio", { name: "Türkçe" }));
    expect(screen.getByRole("heading", { name: "Tevrasol'a hoş geldin" })).toBeInTheDocument();
    expect(next()).toHaveTextContent("İleri");
    // Upper-cased by Turkish rules: a dotted capital İ, not the English I.
    expect(screen.getByText("DİLİNİ SEÇ")).toBeInTheDocument();
    expect(localStorage.getItem("tevrasol:locale")).toBe("tr");
  });
});
