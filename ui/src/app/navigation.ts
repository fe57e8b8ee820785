import type { LibraryEntry } from "@/lib/types";

export type Screen = "library" | "catalog" | "settings";

export type PendingNavigation = { kind: "screen"; screen: Screen } | { kind: "play"; game: LibraryEntry };

export interface NavigationState {
  screen: Screen;
  playing: LibraryEntry | null;
  pending: PendingNavigation | null;
}

export type NavigationAction =
  | { type: "navigate"; screen: Screen }
  | { type: "play"; game: LibraryEntry }
  | { type: "confirm" }
  | { type: "cancel" }
  | { type: "exit" };

export const INITIAL_NAVIGATION: NavigationState = { screen: "library", playing: null, pending: null };

/**
 * Screens and the player. While a game plays, leaving it (another screen, even the current
 * one, or another game) waits for the user's confirmation in `pending`.
 */
export function navigationReducer(state: NavigationState, action: NavigationAction): NavigationState {
  switch (action.type) {
    case "navigate":
      if (state.playing) return { ...state, pending: { kind: "screen", screen: action.screen } };
      return state.screen === action.screen ? state : { ...state, screen: action.screen };
    case "play":
      if (state.playing?.id === action.game.id) return state;
      if (state.playing) return { ...state, pending: { kind: "play", game: action.game } };
      return { ...state, playing: action.game };
    case "confirm":
      if (!state.pending) return state;
      if (state.pending.kind === "screen") return { screen: state.pending.screen, playing: null, pending: null };
      return { ...state, playing: state.pending.game, pending: null };
    case "cancel":
      return state.pending ? { ...state, pending: null } : state;
    case "exit":
      return state.playing || state.pending ? { ...state, playing: null, pending: null } : state;
  }
}
