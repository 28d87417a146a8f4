// The page's side of the command bridge. The shell injects `__TELV__` before any script of the page
// runs and sets `__TELV_SHELL__`; every command call, event subscription and channel goes through here
// and is made only inside the shell.

export type Unlisten = () => Promise<void>;

export interface BridgeChannel {
  onmessage: (message: unknown) => void;
  readonly id: number;
  toJSON(): string;
}

interface Bridge {
  invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __TELV_SHELL__?: boolean;
    __TELV__?: Bridge;
    __TELV_BACKEND_ORIGIN__?: string;
    __TELV_START_THEME__?: string;
  }
}

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__TELV_SHELL__ === true && window.__TELV__ != null;
}

function bridge(): Bridge {
  const b = inShell() ? window.__TELV__ : undefined;
  if (!b) throw new Error('bridge_unavailable');
  return b;
}

// A named command call: resolves with the command's JSON result, rejects with its error.
export function callCommand<T = unknown>(
  cmd: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  try {
    return bridge().invoke(cmd, args, options) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// A channel to pass as one argument of a command; messages reach `onMessage` in the order sent.
export function createChannel<T = unknown>(onMessage: (message: T) => void): BridgeChannel {
  const Ch = bridge().Channel;
  return new Ch((m) => onMessage(m as T));
}

// Subscribes to an application event; resolves with the function that ends the subscription.
export function listenEvent<T = unknown>(event: AppEvent, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, (p) => handler(p as T));
  } catch (e) {
    return Promise.reject(e);
  }
}

export type AppEvent =
  | 'account-status'
  | 'sync-status'
  | 'exam-progress'
  | 'first-run-progress'
  | 'update-available';

// The hosted backend's origin, handed over by the shell beside its flag (announcement banners load
// from there); null outside the shell or when the shell gave none.
export function backendOrigin(): string | null {
  if (!inShell()) return null;
  const o = window.__TELV_BACKEND_ORIGIN__;
  return typeof o === 'string' && /^https?:\/\/[^/\s]+$/.test(o) ? o : null;
}

// The theme the window opened in (the one the user last had), which the page keeps until it has
// read the settings so that the first screens do not flash the other theme; dark outside the shell.
export function startTheme(): 'light' | 'dark' {
  return typeof window !== 'undefined' && window.__TELV_START_THEME__ === 'light' ? 'light' : 'dark';
}

// The running program's version, answered by the shell itself.
export function appVersion(): Promise<string> {
  return callCommand<string>('plugin:app|version');
}
