// The duel engine's way to the native side: match actions and question requests through the local API,
// and one subscription of the match's event feed over a channel.
import { writeLocal, type WriteResult } from '../../client/local';
import { callCommand, createChannel, inShell } from '../../client/shell';
import { pageNavigation } from '../../client/navigation';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

export interface FeedHandlers {
  sync?: (now: unknown, cursor: string | null) => void;
  event?: (event: Obj) => void;
}

export interface FeedResult {
  ok: boolean;
  cursor: string | null;
  error?: string;
}

export interface DuelTransport {
  action(body: Obj): Promise<WriteResult<Obj>>;
  question(matchId: string, index: number): Promise<WriteResult<Obj>>;
  events(matchId: string, cursor: string | null, handlers: FeedHandlers, signal: AbortSignal): Promise<FeedResult>;
}

let tokens = 0;

// A cursor moves only forward; cursors compare as text.
function later(a: string | null, b: unknown): string | null {
  if (typeof b !== 'string' || b === '') return a;
  return a === null || b > a ? b : a;
}

async function events(matchId: string, start: string | null, h: FeedHandlers, signal: AbortSignal): Promise<FeedResult> {
  let cursor = start;
  if (!inShell()) return { ok: false, cursor, error: 'offline' };
  if (signal.aborted) return { ok: false, cursor, error: 'aborted' };
  const token = `s${Date.now()}-${++tokens}`;
  let failed = false;
  const channel = createChannel<unknown>((m) => {
    if (signal.aborted || !isObj(m) || !isObj(m.data)) return;
    const data = m.data;
    switch (m.event) {
      case 'sync':
        if (cursor === null && typeof data.cursor === 'string' && data.cursor !== '') cursor = data.cursor;
        h.sync?.(data.now, cursor);
        return;
      case 'event':
        cursor = later(cursor, data.at);
        h.event?.(data);
        return;
      case 'done':
        cursor = later(cursor, data.cursor);
        return;
      case 'error':
        failed = true;
        return;
      default:
    }
  });
  const onAbort = () => {
    callCommand('duel_cancel', { token }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort, { once: true });
  const body: Obj = { token, match_id: matchId };
  if (cursor !== null) body.since = cursor;
  let end: unknown;
  try {
    end = await callCommand('duel_events', { body, events: channel });
  } catch {
    end = { ok: false, error: 'failed' };
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
  if (signal.aborted) return { ok: false, cursor, error: 'aborted' };
  const e = isObj(end) ? end : {};
  if (e.ok !== true) {
    const error = typeof e.error === 'string' && e.error !== '' ? e.error : 'failed';
    if (error === 'signed_out') pageNavigation.load('/sign-in?next=' + encodeURIComponent(window.location.pathname));
    return { ok: false, cursor, error };
  }
  if (failed) return { ok: false, cursor, error: 'failed' };
  return { ok: true, cursor };
}

export const duelTransport: DuelTransport = {
  action: (body) => writeLocal<Obj>('/api/telv/duel/action', body),
  question: (matchId, index) => writeLocal<Obj>('/api/telv/duel/question', { match_id: matchId, index }),
  events,
};
