// A stand-in for the window shell's script bridge, speaking its wire format.
import type { CommandArgs, CommandName, EventName, Events } from "../src/bridge";

// What the fake answers for one command: its value, a promise of it, or a thrown host error.
type Handler<K extends CommandName> = (args: CommandArgs<K>) => unknown;

/** The fake's answers, keyed by the page's command names, so a misspelt name fails to type-check. */
export type Handlers = { [K in CommandName]?: Handler<K> };

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A host refusal: the shell rejects with an Error whose message is the error text. */
export function hostError(text: string): Error {
  return new Error(text);
}

export function installFakeBridge(handlers: Handlers = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextId = 1;
  let listenGate: Promise<unknown> | null = null;

  window.__vorin = {
    callback(fn) {
      const id = nextId++;
      callbacks.set(id, fn as (message: unknown) => void);
      return id;
    },
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        if (listenGate) await listenGate;
        const id = nextId++;
        listeners.set(id, { event: args.event as string, handler: args.handler as number });
        return id;
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        return null;
      }
      // The page may send any text; only the fake's own answers are typed.
      const handler = handlers[cmd as CommandName] as ((args: Record<string, unknown>) => unknown) | undefined;
      if (!handler) throw new Error(`Command ${cmd} not found`);
      return await handler(args);
    },
  };

  return {
    calls,
    handlers,
    callsOf: (cmd: CommandName) => calls.filter((c) => c.cmd === cmd),
    /** Holds every listen request until the returned gate opens. */
    holdListens() {
      const gate = deferred();
      listenGate = gate.promise;
      return () => gate.resolve(undefined);
    },
    listenerCount: (event: EventName) => [...listeners.values()].filter((l) => l.event === event).length,
    emit<E extends EventName>(event: E, payload: Events[E]) {
      for (const l of listeners.values()) {
        if (l.event === event) callbacks.get(l.handler)?.({ event, payload });
      }
    },
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;
