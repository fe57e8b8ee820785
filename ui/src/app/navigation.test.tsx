import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useReducer } from "react";
import { describe, expect, it } from "vitest";
import { LocaleProvider } from "@/i18n/locale";
import type { LibraryEntry } from "@/lib/types";
import { LeaveGameDialog } from "./LeaveGameDialog";
import { INITIAL_NAVIGATION, navigationReducer, type NavigationState } from "./navigation";

const game = (id: string, title = id) => ({ id, title }) as LibraryEntry;
const A = game("a", "Alpha");
const B = game("b", "Beta");
const playingA: NavigationState = { screen: "catalog", playing: A, pending: null };

describe("navigationReducer", () => {
  it("without a game, navigate and play act at once", () => {
    let s = navigationReducer(INITIAL_NAVIGATION, { type: "navigate", screen: "settings" });
    expect(s).toEqual({ screen: "settings", playing: null, pending: null });
    s = navigationReducer(s, { type: "play", game: A });
    expect(s).toEqual({ screen: "settings", playing: A, pending: null });
  });

  it("while playing, even the current screen waits for confirmation", () => {
    const s = navigationReducer(playingA, { type: "navigate", screen: "catalog" });
    expect(s.pending).toEqual({ kind: "screen", screen: "catalog" });
    expect(navigationReducer(s, { type: "cancel" })).toEqual(playingA);
    expect(navigationReducer(s, { type: "confirm" })).toEqual({ screen: "catalog", playing: null, pending: null });
  });

  it("playing the running game does nothing; another game asks and then replaces it", () => {
    expect(navigationReducer(playingA, { type: "play", game: game("a") })).toBe(playingA);
    const s = navigationReducer(playingA, { type: "play", game: B });
    expect(s).toEqual({ ...playingA, pending: { kind: "play", game: B } });
    expect(navigationReducer(s, { type: "confirm" })).toEqual({ screen: "catalog", playing: B, pending: null });
  });

  it("the player's own exit leaves without asking", () => {
    expect(navigationReducer(playingA, { type: "exit" })).toEqual({ screen: "catalog", playing: null, pending: null });
  });
});

function Harness({ initial }: { initial: NavigationState }) {
  const [state, dispatch] = useReducer(navigationReducer, initial);
  return (
    <LocaleProvider>
      <output data-testid="state">{JSON.stringify([state.screen, state.playing?.id ?? null, state.pending?.kind ?? null])}</output>
      <button onClick={() => dispatch({ type: "navigate", screen: "library" })}>go library</button>
      <button onClick={() => dispatch({ type: "play", game: B })}>play beta</button>
      <LeaveGameDialog
        title={state.pending && state.playing ? state.playing.title : null}
        onConfirm={() => dispatch({ type: "confirm" })}
        onCancel={() => dispatch({ type: "cancel" })}
      />
    </LocaleProvider>
  );
}

describe("LeaveGameDialog with the guard", () => {
  const stateText = () => screen.getByTestId("state").textContent;

  it("asks with the running game's title; Keep playing keeps game and screen", async () => {
    localStorage.setItem("tevrasol:locale", "en");
    const user = userEvent.setup();
    render(<Harness initial={playingA} />);
    await user.click(screen.getByText("go library"));
    expect(await screen.findByRole("alertdialog", { name: "Close Alpha?" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Keep playing" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(stateText()).toBe('["catalog","a",null]');
  });

  it("Escape cancels; Leave game starts the other game at once", async () => {
    localStorage.setItem("tevrasol:locale", "en");
    const user = userEvent.setup();
    render(<Harness initial={playingA} />);
    await user.click(screen.getByText("play beta"));
    await screen.findByRole("alertdialog");
    await user.keyboard("{Escape}");
    expect(stateText()).toBe('["catalog","a",null]');
    await user.click(screen.getByText("play beta"));
    await user.click(await screen.findByRole("button", { name: "Leave game" }));
    expect(stateText()).toBe('["catalog","b",null]');
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
  });
});
