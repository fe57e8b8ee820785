import { describe, expect, it } from "vitest";
import { sizeInUnits } from "./size";

describe("sizeInUnits", () => {
  it.each([
    [0, "kb", 0],
    [1, "kb", 1],
    [700, "kb", 1],
    [20_480, "kb", 20],
    [49_999, "kb", 49],
    [1_047_552, "kb", 1023],
    [1_048_100, "mb", 1],
    [1_048_576, "mb", 1],
    [1_572_864, "mb", 1.5],
    [15_204_352, "mb", 14.5],
    [104_857_600, "mb", 100],
  ] as const)("%i bytes is %s %d", (bytes, unit, value) => {
    expect(sizeInUnits(bytes)).toEqual({ unit, value });
  });
});
