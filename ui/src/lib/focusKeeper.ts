// Keeps the keyboard focus from falling to <body> when the focused control goes away: a dialog
// that closes after its opener went (a menu item), a card that is removed, a button that turns
// into another, a screen that is left. The focus then goes back to the latest control the user
// was on that is still there, or to the control that took its place, or to the next item of
// the list it was in, or to the main content.
//
// Markup that helps:
// - `data-focus-key` on a control names its place; a new control with the same key (a "Play"
//   button after "Add to library", a card's button after its screen is shown again) stands in
//   for the old one.
// - `data-focus-item` on the items of a list (cards); when an item goes, the item now at its
//   place (the next one), or else the last one, takes the focus.

const HISTORY = 24;
// The mark that the popups' aria-hidden helper leaves on what it hid, and ours on what we made inert.
const HIDDEN_MARK = "data-aria-hidden";
const INERT_MARK = "data-focus-inert";
const SETTLE_MS = 60;

interface Mark {
  element: HTMLElement;
  inMain: boolean;
  key: string | null;
  list: Element | null;
  index: number;
}

const TABBABLE =
  "button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

function usable(element: Element | null): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if (element.closest("[inert], [aria-hidden='true'], [hidden]")) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return typeof element.checkVisibility === "function" ? element.checkVisibility() : true;
}

function markOf(element: HTMLElement): Mark {
  const key = element.closest<HTMLElement>("[data-focus-key]")?.dataset.focusKey ?? null;
  const item = element.closest("[data-focus-item]");
  const list = item?.parentElement ?? null;
  const index = list && item ? Array.prototype.indexOf.call(list.children, item) : -1;
  return { element, inMain: element.closest("main") !== null, key, list, index };
}

function firstIn(item: Element): HTMLElement | null {
  const keyed = [...item.querySelectorAll("[data-focus-key]")].find(usable);
  if (keyed) return keyed as HTMLElement;
  return ([...item.querySelectorAll(TABBABLE)].find(usable) as HTMLElement | undefined) ?? null;
}

/** Where the focus goes when nothing of the user's recent way is left. */
export function mainFallback(doc: Document): HTMLElement | null {
  const main = doc.querySelector("main");
  if (!main) return null;
  const first = [...main.querySelectorAll(TABBABLE)].find(usable) as HTMLElement | undefined;
  if (first) return first;
  if (!main.hasAttribute("tabindex")) main.tabIndex = -1;
  return main as HTMLElement;
}

/** The item at `index` of a list that lost an item, or else the nearest one before it. */
function itemFallback({ list, index }: Mark): HTMLElement | null {
  if (!list?.isConnected || index < 0) return null;
  const items = [...list.children].filter((child) => child.hasAttribute("data-focus-item"));
  const from = Math.min(index, items.length - 1);
  for (const item of [...items.slice(from), ...items.slice(0, from).reverse()]) {
    const found = firstIn(item);
    if (found) return found;
  }
  return null;
}

/**
 * The control that takes the focus back, from the newest mark to the oldest: a mark's control
 * when it is still there, else its stand-in by key, else its list's next item. A way that
 * began in the main content and lost it (the screen changed) stays in the main content rather
 * than going back to the title bar or the sidebar.
 */
function target(history: Mark[], doc: Document): HTMLElement | null {
  const newest = history[history.length - 1];
  for (let i = history.length - 1; i >= 0; i--) {
    const mark = history[i];
    if (usable(mark.element)) {
      if (newest.inMain && !mark.inMain) break;
      return mark.element;
    }
    if (mark.key) {
      const twin = doc.querySelector(`[data-focus-key="${CSS.escape(mark.key)}"]`);
      if (usable(twin)) return twin;
    }
    const next = itemFallback(mark);
    if (next) return next;
  }
  return mainFallback(doc);
}

/** Watches the document's focus; answers the function that stops it. */
export function installFocusKeeper(doc: Document = document): () => void {
  const history: Mark[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;

  const onFocusIn = (event: FocusEvent) => {
    const element = event.target;
    if (!(element instanceof HTMLElement) || element === doc.body) return;
    const at = history.findIndex((mark) => mark.element === element);
    if (at >= 0) history.splice(at, 1);
    history.push(markOf(element));
    if (history.length > HISTORY) history.shift();
  };

  const check = () => {
    timer = undefined;
    const active = doc.activeElement;
    if (active && active !== doc.body) return;
    // A click on an empty spot also leaves the focus on <body>: that is the user's choice.
    // Only a control that went away (or was hidden behind a modal) is replaced.
    const last = history[history.length - 1];
    if (!last || usable(last.element)) return;
    target(history, doc)?.focus();
  };

  const schedule = () => {
    if (timer === undefined) timer = setTimeout(check, SETTLE_MS);
  };

  // What an open modal popup (a select, a menu) hides from assistive technology with
  // aria-hidden is taken out of the keyboard's reach too, so that nothing hidden can be focused.
  const mirror = (node: Node) => {
    if (!(node instanceof HTMLElement)) return;
    if (node.hasAttribute(HIDDEN_MARK)) {
      if (!node.inert) {
        node.inert = true;
        node.setAttribute(INERT_MARK, "");
      }
    } else if (node.hasAttribute(INERT_MARK)) {
      node.inert = false;
      node.removeAttribute(INERT_MARK);
    }
  };

  const observer = new MutationObserver((records) => {
    for (const record of records) if (record.type === "attributes") mirror(record.target);
    schedule();
  });
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: [HIDDEN_MARK] });
  doc.addEventListener("focusin", onFocusIn, true);
  doc.addEventListener("focusout", schedule, true);
  return () => {
    observer.disconnect();
    doc.removeEventListener("focusin", onFocusIn, true);
    doc.removeEventListener("focusout", schedule, true);
    if (timer !== undefined) clearTimeout(timer);
  };
}
