// The only module that talks to the window shell's script bridge (window.__vorin).
import type {
  AppSettings,
  AppUpdateInfo,
  DownloadProgress,
  QueueItem,
  ToolStatus,
  VideoInfo,
  YtdlpUpdateInfo,
} from "./types";

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

interface VorinBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  callback(fn: (message: BridgeEvent<unknown>) => void): number;
}

declare global {
  interface Window {
    __vorin?: VorinBridge;
  }
}

/** The payload of each event the page subscribes to. */
export interface Events {
  "queue-updated": unknown;
  "download-progress": DownloadProgress;
}

export type EventName = keyof Events;

type NoArgs = Record<string, never>;

/** Each command the page sends, with its argument object and its answer. */
export interface Commands {
  get_tool_status: { args: NoArgs; result: ToolStatus };
  get_settings: { args: NoArgs; result: AppSettings };
  save_settings: { args: { settings: AppSettings }; result: AppSettings };
  get_queue: { args: NoArgs; result: QueueItem[] };
  analyze_video: { args: { url: string }; result: VideoInfo };
  add_to_queue: { args: { video: VideoInfo; format: string; quality: string }; result: QueueItem };
  remove_from_queue: { args: { id: string }; result: null };
  start_queue: { args: NoArgs; result: null };
  cancel_download: { args: NoArgs; result: null };
  open_file_location: { args: { path: string }; result: null };
  open_logs_folder: { args: NoArgs; result: null };
  check_ytdlp_update: { args: NoArgs; result: YtdlpUpdateInfo };
  check_app_update: { args: NoArgs; result: AppUpdateInfo };
  update_ytdlp: { args: NoArgs; result: string };
  install_app_update: { args: NoArgs; result: string };
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:event|listen": { args: { event: EventName; target: "any"; handler: number }; result: number };
  "plugin:event|unlisten": { args: { event: EventName; eventId: number }; result: null };
  "plugin:dialog|open": {
    args: { options: { directory: boolean; multiple: boolean; title: string } };
    result: string | null;
  };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// A command without arguments may be sent without an argument object.
type ArgList<K extends CommandName> = CommandArgs<K> extends NoArgs ? [args?: NoArgs] : [args: CommandArgs<K>];

export type UnlistenFn = () => void;

function bridge(): VorinBridge {
  const b = window.__vorin;
  if (!b) throw new Error("window.__vorin is not available");
  return b;
}

/**
 * Sends a command. The shell rejects with an Error carrying the host's error text;
 * callers get that text itself, which is what the error mapping recognises.
 */
export async function invoke<K extends CommandName>(cmd: K, ...[args]: ArgList<K>): Promise<CommandResult<K>> {
  try {
    return (await bridge().invoke(cmd, args ?? {})) as CommandResult<K>;
  } catch (e) {
    throw e instanceof Error ? e.message : e;
  }
}

/** Subscribes to an event from any sender; resolves with the function that ends the subscription. */
export async function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<Events[E]>) => void,
): Promise<UnlistenFn> {
  let active = true;
  const handlerId = bridge().callback((message) => {
    // Events already queued when the subscription ended are dropped.
    if (active) handler(message as BridgeEvent<Events[E]>);
  });
  const eventId = await invoke("plugin:event|listen", { event, target: "any", handler: handlerId });
  return () => {
    if (!active) return;
    active = false;
    unlisten(event, eventId).catch(() => {});
  };
}

export async function unlisten(event: EventName, eventId: number): Promise<void> {
  await invoke("plugin:event|unlisten", { event, eventId });
}

export function getAppVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

/** Opens the native picker for one folder; resolves with its path, or null when cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const chosen: unknown = await invoke("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}
