import { describe, expect, it } from "vitest";
import { STATUS_BADGE_CLASSES, statusBadgeClasses } from "../src/lib/theme";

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

describe("colour classes", () => {
  // Every source of the page but the theme itself, as text.
  const sources = import.meta.glob<string>(["../src/**/*.{ts,tsx}", "!../src/lib/theme.ts"], {
    query: "?raw",
    import: "default",
    eager: true,
  });
  const COLOUR_CLASS =
    /\b(?:text|bg|border|ring|outline|divide|shadow|fill|stroke|from|via|to|accent|caret|decoration|placeholder)-(?:white|black|(?:slate|gray|zinc|neutral|stone|red|orange|amber|yellow|lime|green|emerald|teal|cyan|sky|blue|indigo|violet|purple|fuchsia|pink|rose)-\d{2,3})\b/g;

  it("are written only in the theme", () => {
    expect(Object.keys(sources)).toEqual(expect.arrayContaining(["../src/App.tsx", "../src/views/home/QueueList.tsx"]));
    const inline = Object.entries(sources).flatMap(([path, text]) =>
      [...text.matchAll(COLOUR_CLASS)].map(([found]) => `${path}: ${found}`),
    );
    expect(inline).toEqual([]);
  });
});
