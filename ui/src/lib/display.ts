import type { QueueStatus } from "../types";

/** A video length as minutes:seconds; the minutes run past 59. */
export function formatDuration(duration: number | null | undefined): string {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration === 0) return "--:--";
  const minutes = Math.floor(duration / 60);
  const seconds = Math.floor(duration % 60);
  return `${minutes}:${String(seconds).padStart(2, "0")}`;
}

export const STATUS_BADGE_CLASSES: Readonly<Record<QueueStatus, string>> = {
  waiting: "bg-amber-500/20 text-amber-400",
  downloading: "bg-blue-500/20 text-blue-400",
  merging: "bg-purple-500/20 text-purple-400",
  converting: "bg-purple-500/20 text-purple-400",
  done: "bg-emerald-500/20 text-emerald-400",
  error: "bg-red-500/20 text-red-400",
  canceled: "bg-slate-500/20 text-slate-400",
};

const NEUTRAL_BADGE_CLASSES = "bg-slate-800 text-slate-400";

export function statusBadgeClasses(status: string): string {
  // Own keys only: a status such as "constructor" must not reach Object.prototype.
  return Object.hasOwn(STATUS_BADGE_CLASSES, status)
    ? STATUS_BADGE_CLASSES[status as QueueStatus]
    : NEUTRAL_BADGE_CLASSES;
}
