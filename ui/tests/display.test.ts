import { describe, expect, it } from "vitest";
import { formatDuration } from "../src/lib/display";

describe("formatDuration", () => {
  it.each([
    [null, "--:--"],
    [undefined, "--:--"],
    [0, "--:--"],
    [Number.NaN, "--:--"],
    [5, "0:05"],
    [59.9, "0:59"],
    [60, "1:00"],
    [3725, "62:05"],
    [0.4, "0:00"],
    [125.75, "2:05"],
  ])("%s gives %s", (duration, expected) => {
    expect(formatDuration(duration)).toBe(expected);
  });
});
