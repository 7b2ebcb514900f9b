import { describe, expect, it } from "vitest";
import { STATUS_BADGE_CLASSES, formatDuration, statusBadgeClasses } from "../src/lib/display";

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

describe("status badges", () => {
  it.each([
    ["waiting", "bg-amber-500/20 text-amber-400"],
    ["downloading", "bg-blue-500/20 text-blue-400"],
    ["merging", "bg-purple-500/20 text-purple-400"],
    ["converting", "bg-purple-500/20 text-purple-400"],
    ["done", "bg-emerald-500/20 text-emerald-400"],
    ["error", "bg-red-500/20 text-red-400"],
    ["canceled", "bg-slate-500/20 text-slate-400"],
  ])("%s has %s", (status, classes) => {
    expect(STATUS_BADGE_CLASSES[status as keyof typeof STATUS_BADGE_CLASSES]).toBe(classes);
    expect(statusBadgeClasses(status)).toBe(classes);
  });

  it.each(["paused", "constructor", ""])("an unknown status %j gets the neutral style", (status) => {
    expect(statusBadgeClasses(status)).toBe("bg-slate-800 text-slate-400");
  });
});
