// The dark scheme in one place: the colour of each meaning, and the class strings that the
// views share. Class names are written out whole so that the style-sheet build finds them.
import type { QueueStatus } from "../types";

/** Text in the colour of what it says. */
export const TONE_TEXT = {
  success: "text-emerald-400",
  error: "text-red-400",
  notice: "text-amber-400",
  muted: "text-slate-400",
} as const;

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

/** The queue log colours only the two ends of an item's life; the rest is still under way. */
export function logStatusClasses(status: string): string {
  if (status === "error") return TONE_TEXT.error;
  if (status === "done") return TONE_TEXT.success;
  return TONE_TEXT.notice;
}

export const READY_CHIP = {
  ready: { pill: "bg-emerald-500/15 text-emerald-400", dot: "bg-emerald-400" },
  notReady: { pill: "bg-red-500/15 text-red-400", dot: "bg-red-400" },
} as const;

export const PROGRESS_FILL = "bg-blue-500";
export const PROGRESS_TRACK = "bg-slate-800";

/** Text by its weight on the dark ground, strongest first. */
export const TEXT = {
  /** Titles and names. */
  strong: "text-white",
  /** A description, the label beside a switch, a download's progress line. */
  body: "text-slate-300",
  /** The lines under a title, and the labels of the preview's selectors. */
  detail: "text-slate-400",
  /** Hints, footnotes and the note of an empty or loading list. */
  faint: "text-slate-500",
} as const;

/** The page's ground and its ordinary text. */
export const PAGE = "bg-slate-950 text-slate-100";
/** The dimmed layer under a dialog or the settings card. */
export const BACKDROP = "bg-black/60";
/** A dialog's card over the backdrop. */
export const DIALOG = "border-slate-700 bg-slate-900";
/** The thin line between a card's sections and above the footer. */
export const RULE = "border-slate-800";
/** A queue row, set into its card. */
export const QUEUE_ROW = "border-slate-800 bg-slate-950/60";
/** The well that holds the queue log's lines. */
export const LOG_BOX = "bg-slate-950";
/** A quiet tag, such as a queue row's format and quality. */
export const TAG = "bg-slate-800 text-slate-300";

/** A button that shows only an icon. */
export const ICON_BUTTON = "text-slate-400 hover:bg-slate-800 hover:text-white";
/** The language buttons: the one in use stands out. */
export const LANGUAGE_BUTTON = {
  current: "bg-slate-700 text-white",
  other: "text-slate-400 hover:text-slate-200",
} as const;
/** The on-off switch: its track when on and when off, and its knob. */
export const SWITCH = { on: "bg-amber-500", off: "bg-slate-700", knob: "bg-white" } as const;

export const card = "rounded-2xl border border-slate-800 bg-slate-900/70 p-5";
/** A card standing alone over the dimmed page. */
export const panel = "rounded-2xl border border-slate-800 bg-slate-900 p-6";

const titleBase = "text-xs font-semibold uppercase tracking-widest";
export const cardTitle = `${titleBase} text-slate-400`;
export const panelTitle = `${titleBase} text-amber-400`;

export const fieldLabel = "mb-1 block text-sm text-slate-300";
const fieldBase = "rounded-lg border border-slate-700 bg-slate-950 text-sm text-slate-100 disabled:opacity-60";
export const select = `${fieldBase} px-3 py-2`;
/** A field or selector that fills its row. */
export const field = `${select} w-full min-w-0 focus:border-amber-500 focus:outline-none`;
export const linkField = `${fieldBase} min-w-0 flex-1 px-4 py-2.5 placeholder:text-slate-500 focus:border-red-500 focus:outline-none`;

export const errorBox = "rounded-lg bg-red-950/60 px-4 py-2 text-sm text-red-400";

const BUTTON_KINDS = {
  red: "rounded-lg font-semibold bg-red-600 text-white hover:bg-red-500",
  green: "rounded-lg font-semibold bg-emerald-600 text-white hover:bg-emerald-500",
  amber: "rounded-lg font-semibold bg-amber-500 text-slate-950 hover:bg-amber-400",
  outline: "rounded-lg border border-slate-700 text-slate-200 hover:bg-slate-800",
  outlineGreen: "rounded-lg border border-emerald-500 text-emerald-400 hover:bg-emerald-500/10",
} as const;

const BUTTON_SIZES = {
  small: "px-3 py-1 text-xs",
  medium: "px-4 py-2 text-sm",
  large: "px-5 py-2.5 text-sm",
} as const;

/** A text button; it never shrinks below its label, and looks inert while disabled. */
export function button(kind: keyof typeof BUTTON_KINDS, size: keyof typeof BUTTON_SIZES = "medium"): string {
  return `${BUTTON_KINDS[kind]} ${BUTTON_SIZES[size]} shrink-0 disabled:cursor-not-allowed disabled:opacity-50`;
}

/** The menu of a text field, and one of its entries (the one with the keyboard is lit). */
export const MENU = "rounded-lg border border-slate-700 bg-slate-900 py-1 shadow-xl";
export const MENU_ITEM =
  "block w-full px-4 py-1.5 text-left text-sm text-slate-200 focus:bg-slate-800 focus:outline-none " +
  "disabled:text-slate-600";

/** The small cross that removes a row. */
export const crossButton = "shrink-0 rounded-md p-1 text-slate-500 hover:bg-slate-800 hover:text-red-400";
