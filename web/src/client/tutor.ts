// The tutor's two commands: a turn whose reply streams over a channel, and an attachment upload as
// raw bytes. Both answer plain values and never throw.
import { callCommand, createChannel, inShell } from './shell';
import { pageNavigation } from './navigation';

export type StreamEnd = { ok: true } | { ok: false; error: string; status: number };

export interface TutorUsage {
  balance?: number;
  contextTokens?: number;
  maxContextTokens?: number;
  full?: boolean;
}

export interface TutorTurnHandlers {
  conversation?: (id: string) => void;
  delta?: (text: string) => void;
  tool?: (tool: string, status: string) => void;
  progress?: (message: string) => void;
  usage?: (usage: TutorUsage) => void;
  hop?: () => void;
  error?: (code: string) => void;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// One channel message to its handler; anything malformed is dropped.
export function dispatchTutorEvent(message: unknown, h: TutorTurnHandlers): void {
  if (!isObj(message) || typeof message.event !== 'string') return;
  const data = isObj(message.data) ? message.data : {};
  switch (message.event) {
    case 'conversation':
      if (typeof data.id === 'string' && data.id !== '') h.conversation?.(data.id);
      return;
    case 'delta':
      if (typeof data.t === 'string') h.delta?.(data.t);
      return;
    case 'tool':
      if (typeof data.tool === 'string') h.tool?.(data.tool, typeof data.status === 'string' ? data.status : '');
      return;
    case 'progress':
      h.progress?.(typeof data.message === 'string' ? data.message : '');
      return;
    case 'usage': {
      const u: TutorUsage = {};
      const b = finite(data.balance);
      if (b !== undefined) u.balance = b;
      const used = finite(data.contextTokens);
      if (used !== undefined) u.contextTokens = used;
      const max = finite(data.maxContextTokens);
      if (max !== undefined) u.maxContextTokens = max;
      if (typeof data.full === 'boolean') u.full = data.full;
      h.usage?.(u);
      return;
    }
    case 'hop':
      h.hop?.();
      return;
    case 'error':
      h.error?.(typeof data.code === 'string' && data.code !== '' ? data.code : 'failed');
      return;
    default:
  }
}

function readEnd(v: unknown): StreamEnd {
  if (isObj(v) && v.ok === true) return { ok: true };
  const o = isObj(v) ? v : {};
  return {
    ok: false,
    error: typeof o.error === 'string' && o.error !== '' ? o.error : 'failed',
    status: finite(o.status) ?? 0,
  };
}

// One turn: its events reach `handlers` until `signal` aborts; aborting sends `tutor_cancel` and the
// turn then counts as ended well.
export async function runTutorTurn(body: Obj, handlers: TutorTurnHandlers, signal: AbortSignal): Promise<StreamEnd> {
  if (!inShell()) return { ok: false, error: 'unavailable', status: 0 };
  const onAbort = () => {
    callCommand('tutor_cancel').catch(() => {});
  };
  signal.addEventListener('abort', onAbort, { once: true });
  let end: StreamEnd;
  try {
    const events = createChannel<unknown>((m) => {
      if (!signal.aborted) dispatchTutorEvent(m, handlers);
    });
    end = readEnd(await callCommand('tutor_turn', { body, events }));
  } catch {
    end = { ok: false, error: 'failed', status: 0 };
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
  if (signal.aborted) return { ok: true };
  if (!end.ok && end.error === 'signed_out') {
    pageNavigation.load('/sign-in?next=' + encodeURIComponent(window.location.pathname));
  }
  return end;
}

export type AttachmentKind = 'image' | 'pdf';
export type UploadResult = { ok: true; id: string; balance?: number } | { ok: false; error: string };

export const ATTACHMENT_NAME_CHARS = 120;

// The first 120 characters (code points) of a file name.
export function attachmentName(name: string): string {
  return Array.from(name).slice(0, ATTACHMENT_NAME_CHARS).join('');
}

function readBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(file);
  });
}

export async function uploadTutorAttachment(kind: AttachmentKind, name: string, type: string, file: Blob): Promise<UploadResult> {
  if (!inShell()) return { ok: false, error: 'unavailable' };
  let raw: unknown;
  try {
    const bytes = await readBytes(file);
    raw = await callCommand('tutor_attachment', bytes, {
      headers: { 'x-kind': kind, 'x-name': encodeURIComponent(attachmentName(name)), 'x-type': type },
    });
  } catch {
    return { ok: false, error: 'failed' };
  }
  let reply: unknown = raw;
  if (typeof raw === 'string') {
    try {
      reply = JSON.parse(raw);
    } catch {
      reply = null;
    }
  }
  const r = isObj(reply) ? reply : {};
  const status = finite(r.status) ?? 0;
  const body = isObj(r.body) ? r.body : {};
  if (status >= 200 && status <= 299 && typeof body.id === 'string' && body.id !== '') {
    const balance = finite(body.balance);
    return balance === undefined ? { ok: true, id: body.id } : { ok: true, id: body.id, balance };
  }
  return { ok: false, error: typeof body.error === 'string' && body.error !== '' ? body.error : 'failed' };
}

export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;

const imageTypes = ['image/jpeg', 'image/png', 'image/webp', 'image/heic'];
const imageExtensions: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', heic: 'image/heic' };

// The kind and type a file is sent as, or null when the tutor takes no such file.
export function acceptedFile(name: string, type: string): { kind: AttachmentKind; type: string } | null {
  const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? '';
  if (type === 'application/pdf' || ext === 'pdf') return { kind: 'pdf', type: 'application/pdf' };
  if (imageTypes.includes(type)) return { kind: 'image', type };
  const byName = imageExtensions[ext];
  return byName ? { kind: 'image', type: byName } : null;
}
