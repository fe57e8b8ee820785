/** A rating with one decimal, written with a point in every language. */
export function formatRating(rating: number): string {
  return rating.toFixed(1);
}
