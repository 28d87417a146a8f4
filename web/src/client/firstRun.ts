// The first sync of an account on this computer: one call shared by every caller while it runs.
import { callCommand, inShell } from './shell';
import { previewFirst } from './preview';

export type FirstSyncWord = 'ok' | 'offline' | 'paused' | 'error' | 'gate';

export interface FirstSyncResult {
  result: FirstSyncWord;
  pendingPictures: number;
  suggestedExam: string | null;
}

const words: readonly string[] = ['ok', 'offline', 'paused', 'error', 'gate'];

// A reply outside the five words (a stand-in's {"ok": false}, say) reads as "error".
export function readFirstSync(v: unknown): FirstSyncResult {
  const o = v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  const result = typeof o.result === 'string' && words.includes(o.result) ? (o.result as FirstSyncWord) : 'error';
  const pending = typeof o.pendingPictures === 'number' && Number.isFinite(o.pendingPictures) ? o.pendingPictures : 0;
  const exam = typeof o.suggestedExam === 'string' && o.suggestedExam !== '' ? o.suggestedExam : null;
  return { result, pendingPictures: pending, suggestedExam: exam };
}

let pending: Promise<FirstSyncResult> | null = null;

async function previewFirstSync(): Promise<FirstSyncResult> {
  await new Promise((r) => setTimeout(r, 1500));
  if (previewFirst() === 'fail') return { result: 'offline', pendingPictures: 0, suggestedExam: null };
  return { result: 'ok', pendingPictures: 0, suggestedExam: 'nle' };
}

export function runFirstSync(): Promise<FirstSyncResult> {
  if (pending) return pending;
  const call = inShell() ? callCommand<unknown>('first_sync').then(readFirstSync) : previewFirstSync();
  const shared = call.finally(() => {
    if (pending === shared) pending = null;
  });
  pending = shared;
  return shared;
}

export function cancelFirstSync(): void {
  if (!inShell()) return;
  callCommand('first_sync_cancel').catch(() => {});
}
