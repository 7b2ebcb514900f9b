import type { QueueItem, QueueStatus, VideoInfo } from "../types";

/** Statuses whose items keep the same link from being queued again. */
export const DUPLICATE_BLOCKING_STATUSES: ReadonlySet<QueueStatus> = new Set<QueueStatus>([
  "waiting",
  "downloading",
  "merging",
  "converting",
  "done",
]);

export function normalizeUrl(url: string): string {
  return url.trim().replace(/\/+$/, "").toLowerCase();
}

function normalizeId(id: string): string {
  return id.trim().toLowerCase();
}

/** The core's duplicate rule, applied to the queue as last read. */
export function isDuplicateInQueue(video: VideoInfo, queue: readonly QueueItem[]): boolean {
  const id = normalizeId(video.id ?? "");
  const url = normalizeUrl(video.webpage_url ?? "");
  return queue.some((item) => {
    if (!DUPLICATE_BLOCKING_STATUSES.has(item.status)) return false;
    if (id !== "" && id === normalizeId(item.video.id ?? "")) return true;
    return url === normalizeUrl(item.video.webpage_url ?? "");
  });
}
