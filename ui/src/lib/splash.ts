// The splash in index.html covers the window until the UI has its settings. It stays at
// least this long after the page starts loading, so it never just flickers.
export const SPLASH_MIN_MS = 700;

export function hideSplash(): void {
  const splash = document.getElementById("splash");
  if (!splash || splash.dataset.hiding === "true") return;
  splash.dataset.hiding = "true";
  const wait = Math.max(0, SPLASH_MIN_MS - performance.now());
  window.setTimeout(() => {
    splash.addEventListener(
      "transitionend",
      function onEnd(event) {
        if (event.target !== splash) return;
        splash.removeEventListener("transitionend", onEnd);
        splash.remove();
      },
    );
    splash.classList.add("is-hidden");
    markOnce("tevrasol:splash-hidden");
  }, wait);
}

/** Sets a performance mark the first time only; the benchmarks read these. */
export function markOnce(name: string): void {
  try {
    if (performance.getEntriesByName(name, "mark").length === 0) performance.mark(name);
  } catch {
    // no user timing in this environment
  }
}
