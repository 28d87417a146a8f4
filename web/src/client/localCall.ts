// The two wrappers of the local API: `readLocal` for screen reads (throws `LocalError`) and
// `writeLocal` for changes (never throws). The account gate reads through them before the query
// cache is loaded, so they are a module of their own.
import { callCommand, inShell } from './shell';
import { previewDelay } from './preview';
import { pageNavigation } from './navigation';

export class LocalError extends Error {
  readonly code: string;
  readonly status: number;
  constructor(code: string, status: number) {
    super(`${code} (${status})`);
    this.name = 'LocalError';
    this.code = code;
    this.status = status;
  }
}

interface AppCallReply {
  status: number;
  body: unknown;
}

type Body = Record<string, unknown>;

function errorCode(body: unknown): string {
  const e = body !== null && typeof body === 'object' ? (body as Body).error : undefined;
  return typeof e === 'string' ? e : 'failed';
}

function parseReply(raw: unknown): AppCallReply {
  // The shell hands the reply over as an object; accept its JSON text form as well.
  const r = typeof raw === 'string' ? (JSON.parse(raw) as unknown) : raw;
  if (r === null || typeof r !== 'object') return { status: 0, body: null };
  const o = r as Body;
  return { status: typeof o.status === 'number' ? o.status : 0, body: o.body ?? null };
}

function ok(status: number): boolean {
  return status >= 200 && status <= 299;
}

export async function readLocal<T = unknown>(path: string, body: Body = {}): Promise<T> {
  if (!inShell()) {
    await previewDelay();
    const { previewSample } = await import('./previewSamples');
    const s = previewSample(path, body);
    if (!s.found) throw new LocalError('unavailable', 501);
    return s.value as T;
  }
  const reply = parseReply(await callCommand('app_call', { path, body }));
  if (ok(reply.status)) return reply.body as T;
  throw new LocalError(errorCode(reply.body), reply.status);
}

export type WriteResult<T = unknown> =
  | { ok: true; data: T }
  | { ok: false; error: string; status: number; reason?: string };

export async function writeLocal<T = unknown>(path: string, body: Body = {}): Promise<WriteResult<T>> {
  if (!inShell()) return { ok: false, error: 'unavailable', status: 0 };
  let reply: AppCallReply;
  try {
    reply = parseReply(await callCommand('app_call', { path, body }));
  } catch {
    return { ok: false, error: 'failed', status: 0 };
  }
  const data = reply.body ?? {};
  if (ok(reply.status)) return { ok: true, data: data as T };
  const code = errorCode(data);
  if (code === 'signed_out') {
    pageNavigation.load('/sign-in?next=' + encodeURIComponent(window.location.pathname));
  }
  const result: WriteResult<T> = { ok: false, error: code, status: reply.status };
  const reason = (data as Body).reason;
  if (typeof reason === 'string') result.reason = reason;
  return result;
}

const saveMessages: Record<string, string> = {
  offline: "You're offline. Check your connection and try again.",
  sync_paused: 'Cloud sync is under maintenance. Try again in a few minutes.',
  busy: 'Still saving your last change. Try again in a moment.',
  rate_limited: "That's a lot at once. Wait a moment and try again.",
  quota_exceeded: 'Your Cloud sync storage is full.',
  reauth_required: 'For your safety, sign in again to do that.',
  unavailable: "That isn't available in the desktop app yet.",
};

export function saveErrorMessage(code: string): string {
  return Object.prototype.hasOwnProperty.call(saveMessages, code)
    ? saveMessages[code]
    : "Couldn't save that. Please try again.";
}
