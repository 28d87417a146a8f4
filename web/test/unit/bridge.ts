// A scripted native side behind the bridge globals, for unit tests of the client layer.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export function installBridge(handlers: Record<string, Handler>) {
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let nextId = 1;
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    const h = handlers[cmd];
    if (!h) throw `command ${cmd} not allowed`;
    return h(args);
  });
  class Channel {
    onmessage: (m: unknown) => void;
    readonly id = nextId++;
    constructor(onmessage?: (m: unknown) => void) {
      this.onmessage = onmessage ?? (() => {});
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const listen = vi.fn(async (event: string, handler: (p: unknown) => void) => {
    const id = nextId++;
    listeners.set(id, { event, handler });
    return async () => {
      listeners.delete(id);
    };
  });
  const w = window as unknown as { __TELV_SHELL__: boolean; __TELV__: unknown };
  w.__TELV_SHELL__ = true;
  w.__TELV__ = Object.freeze({ invoke, Channel, listen });
  return {
    invoke,
    listen,
    emit(event: string, payload: unknown) {
      for (const l of listeners.values()) if (l.event === event) l.handler(payload);
    },
    listenerCount: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
  };
}

export const reply = (status: number, body: unknown) => () => ({ status, body });
