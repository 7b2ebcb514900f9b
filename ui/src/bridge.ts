// The only module that talks to the window shell's script bridge (window.__vorin).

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
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await bridge().invoke(cmd, args)) as T;
  } catch (e) {
    throw e instanceof Error ? e.message : e;
  }
}

/** Subscribes to an event from any sender; resolves with the function that ends the subscription. */
export async function listen<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  let active = true;
  const handlerId = bridge().callback((message) => {
    // Events already queued when the subscription ended are dropped.
    if (active) handler(message as BridgeEvent<T>);
  });
  const eventId = await invoke<number>("plugin:event|listen", { event, target: "any", handler: handlerId });
  return () => {
    if (!active) return;
    active = false;
    unlisten(event, eventId).catch(() => {});
  };
}

export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke("plugin:event|unlisten", { event, eventId });
}

export function getAppVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** Opens the native picker for one folder; resolves with its path, or null when cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const chosen = await invoke<unknown>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}
