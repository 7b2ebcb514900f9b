import type { Translate } from "./errors";

/** The formats and qualities a download can ask for, in the order the lists show them. */
export const FORMATS = ["mp4", "mp3", "m4a"] as const;
export const QUALITIES = ["best", "1080p", "720p", "480p"] as const;

export const isAudio = (format: string) => format === "mp3" || format === "m4a";

/** A video length as minutes:seconds; the minutes run past 59. */
export function formatDuration(duration: number | null | undefined): string {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration === 0) return "--:--";
  const minutes = Math.floor(duration / 60);
  const seconds = Math.floor(duration % 60);
  return `${minutes}:${String(seconds).padStart(2, "0")}`;
}

/** A queue status in the current language, or its own name when it has no text. */
export function statusText(status: string, t: Translate): string {
  return t(`status.${status}`, { defaultValue: status });
}
