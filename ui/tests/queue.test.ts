import { describe, expect, it } from "vitest";
import { DUPLICATE_BLOCKING_STATUSES, isDuplicateInQueue, normalizeUrl } from "../src/lib/queue";
import type { QueueStatus } from "../src/types";
import { item, video } from "./fixtures";

describe("normalizeUrl", () => {
  it.each([
    ["https://youtu.be/abc", "https://youtu.be/abc"],
    ["  HTTPS://YouTu.be/ABC///  ", "https://youtu.be/abc"],
    ["https://youtu.be/abc/ ", "https://youtu.be/abc"],
    ["https://a.example/x/y/z", "https://a.example/x/y/z"],
    ["///", ""],
    ["", ""],
  ])("%j gives %j", (url, expected) => {
    expect(normalizeUrl(url)).toBe(expected);
  });
});

describe("isDuplicateInQueue", () => {
  const all: QueueStatus[] = ["waiting", "downloading", "merging", "converting", "done", "error", "canceled"];

  it("blocks exactly waiting, downloading, merging, converting and done", () => {
    expect([...DUPLICATE_BLOCKING_STATUSES]).toEqual(["waiting", "downloading", "merging", "converting", "done"]);
  });

  it.each(all.map((s) => [s, DUPLICATE_BLOCKING_STATUSES.has(s)]))("same id in %s counts: %s", (status, blocks) => {
    const queued = item(status as QueueStatus, { video: video({ id: "ABC123 ", webpage_url: "https://other" }) });
    expect(isDuplicateInQueue(video({ id: " abc123" }), [queued])).toBe(blocks);
  });

  it.each([
    ["same address after normalising", video({ id: "x1" }), video({ id: "x2", webpage_url: " HTTPS://WWW.YOUTUBE.COM/watch?v=ABC123/ " }), true],
    ["different id and address", video({ id: "x1" }), video({ id: "x2", webpage_url: "https://youtu.be/other" }), false],
    ["empty id compared by address alone (different)", video({ id: "", webpage_url: "a" }), video({ id: "", webpage_url: "b" }), false],
    ["empty id compared by address alone (same)", video({ id: " ", webpage_url: "a" }), video({ id: "zzz", webpage_url: "A/" }), true],
    ["both addresses empty", video({ id: "x1", webpage_url: "" }), video({ id: "x2", webpage_url: "  " }), true],
  ])("%s", (_name, candidate, queuedVideo, expected) => {
    expect(isDuplicateInQueue(candidate, [item("waiting", { video: queuedVideo })])).toBe(expected);
  });

  it("ignores non-blocking items and finds a later blocking one", () => {
    const queue = [item("error"), item("canceled"), item("done", { id: "d" })];
    expect(isDuplicateInQueue(video(), queue)).toBe(true);
    expect(isDuplicateInQueue(video(), queue.slice(0, 2))).toBe(false);
    expect(isDuplicateInQueue(video(), [])).toBe(false);
  });
});
