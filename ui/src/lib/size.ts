const KIB = 1024;
const MIB = 1024 * 1024;

/**
 * A size in the unit that reads best: whole kilobytes below a megabyte (at least 1 for any
 * non-empty file, so a small game never shows 0), megabytes with at most one decimal above.
 */
export function sizeInUnits(bytes: number): { unit: "kb" | "mb"; value: number } {
  if (!(bytes > 0)) return { unit: "kb", value: 0 };
  const kb = Math.max(1, Math.round(bytes / KIB));
  if (kb < 1024) return { unit: "kb", value: kb };
  return { unit: "mb", value: Math.round((bytes / MIB) * 10) / 10 };
}
