// The labelling and formatting rules that every study screen shares: option labels and states,
// score marks, verdicts, tones, mode labels and the three duration forms.
import { saveErrorMessage } from '../../client/local';

export type QuestionType = 'single' | 'select_n' | 'sata' | string;
export type OptionState = 'idle' | 'picked' | 'correct' | 'wrong' | 'missed' | 'dim';
export type VerdictTone = 'good' | 'mid' | 'bad';
export type ScoreTone = 'none' | 'bad' | 'mid' | 'good';

export const MINUS = '\u2212';

const count = new Intl.NumberFormat('en-US');

// Whole numbers with the "en-US" digit grouping.
export function formatCount(n: number): string {
  return count.format(Number.isFinite(n) ? n : 0);
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

// "number" labels 1, 2, 3…; anything else letters in bijective base 26 (A … Z, AA, AB …).
export function optionLabel(index: number, style: unknown): string {
  if (style === 'number') return String(index + 1);
  let n = Math.max(0, Math.floor(index)) + 1;
  let out = '';
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export function isMulti(type: QuestionType): boolean {
  return type === 'select_n' || type === 'sata';
}

// The state an option shows; `correctIds` null means no key is known.
export function optionState(id: string, picks: readonly string[], correctIds: readonly string[] | null, type: QuestionType): OptionState {
  const picked = picks.includes(id);
  if (correctIds == null) return picked ? 'picked' : 'idle';
  const correct = correctIds.includes(id);
  if (correct && picked) return 'correct';
  if (correct) return isMulti(type) ? 'missed' : 'correct';
  if (picked) return 'wrong';
  return 'dim';
}

// The score mark beside an option once the key is known, or null.
export function scoreMark(type: QuestionType, correct: boolean, picked: boolean): string | null {
  if (!isMulti(type)) {
    if (picked) return correct ? '+1' : '+0';
    return null;
  }
  if (picked) {
    if (correct) return '+1';
    return type === 'sata' ? `${MINUS}1` : '+0';
  }
  return correct ? 'missed' : null;
}

export function markIsGood(mark: string): boolean {
  return (mark.startsWith('+') && mark !== '+0') || mark === 'missed';
}

export interface Verdict {
  words: string;
  tone: VerdictTone;
}

export function verdictOf(fullMarks: boolean, earned: number): Verdict {
  if (fullMarks) return { words: 'Correct.', tone: 'good' };
  if (earned > 0) return { words: 'Partly right.', tone: 'mid' };
  return { words: 'Not quite.', tone: 'bad' };
}

export function scoreTone(f: number, hasData: boolean = f > 0): ScoreTone {
  if (!hasData || !(f > 0)) return 'none';
  if (f < 0.4) return 'bad';
  if (f < 0.7) return 'mid';
  return 'good';
}

export function percentText(f: number): string {
  return `${Math.round((Number.isFinite(f) ? f : 0) * 100)}%`;
}

const modeLabels: Record<string, string> = {
  practice: 'Practice',
  random: 'Random',
  mock: 'Mock exam',
  mistakes: 'Mistakes',
  guided: 'Guided',
};

export function modeLabel(mode: string): string {
  return Object.prototype.hasOwnProperty.call(modeLabels, mode) ? modeLabels[mode] : mode;
}

export function modeKicker(mode: string): string {
  const up = modeLabel(mode).toUpperCase();
  return up === 'MOCK EXAM' ? 'MOCK' : up;
}

const two = (n: number) => String(n).padStart(2, '0');

// "1h 2m", "3m 05s", "42s"; "—" without a value.
export function resultDuration(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms)) return '—';
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${two(s % 60)}s`;
  return `${s}s`;
}

// "1:02:03" with hours, else "01:01".
export function countdownDuration(ms: number): string {
  const t = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// "", "42s", "3m", "3m 5s", "1h", "1h 2m".
export function historyDuration(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms) || ms <= 0) return '';
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = s % 60;
    return r ? `${m}m ${r}s` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}h ${m}m` : `${h}h`;
}

const tutorMessages: Record<string, string> = {
  insufficient_credits: "You're out of AI credits for now. Top up or wait for your next refill.",
  context_full: 'This chat is full — start a new conversation to continue.',
  context_too_large: 'This chat is full — start a new conversation to continue.',
  turn_in_progress: 'Velmira is still answering on another device.',
  attachment_expired: 'That attachment expired. Attach it again.',
  changed: 'This chat changed on another device. Reload to see it.',
  no_topic: 'Pick a topic with Velmira first.',
  bad_file: 'Use a PDF, or a JPG, PNG, WebP or HEIC image.',
  file_too_large: 'That file is too large (10 MB at most).',
  too_many_pages: 'That PDF has too many pages.',
  processing_failed: "We couldn't read that file. Try again.",
  upstream: "Velmira couldn't answer just now. Try again.",
  debit_failed: "Velmira couldn't answer just now. Try again.",
  failed: "Velmira couldn't answer just now. Try again.",
};

export function tutorErrorMessage(code: string): string {
  return Object.prototype.hasOwnProperty.call(tutorMessages, code) ? tutorMessages[code] : saveErrorMessage(code);
}

// Reads of outside data: a value of the wrong type falls back instead of breaking a screen.
export function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export function str(v: unknown, fallback = ''): string {
  return typeof v === 'string' ? v : fallback;
}

export type Obj = Record<string, unknown>;

// A JSON object, or {} for anything else.
export function obj(v: unknown): Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
}

export function arr<T = unknown>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

// The system's IANA zone, or undefined when it gives none.
export function timeZone(): string | undefined {
  try {
    const tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof tz === 'string' && tz !== '' ? tz : undefined;
  } catch {
    return undefined;
  }
}
