// The review screens' rules: accepted query values, session figures, titles, day groups, time and
// age labels, and the verdicts of a replayed answer.
import { arr, num, obj, optionState, str, type Obj, type OptionState } from '../../components/study/format';

const MODES = ['practice', 'random', 'mock', 'guided'];
export const ID_RE = /^[A-Za-z0-9_-]{1,160}$/;

// "/review" and its query → the screen it stands for (path and query).
export function reviewRedirect(params: URLSearchParams): string {
  const tab = params.get('tab');
  const keep = (names: string[]) => {
    const q = new URLSearchParams();
    for (const n of names) {
      const v = params.get(n);
      if (v) q.set(n, v);
    }
    const s = q.toString();
    return s ? `?${s}` : '';
  };
  if (tab === 'bookmarks' || tab === 'mistakes') return `/review/${tab}${keep(['subject', 'q'])}`;
  return `/review/history${keep(['id'])}`;
}

export interface HistoryFilters {
  mode: string | null;
  starred: boolean;
  before: number | null;
  id: string | null;
}

export function historyFilters(params: URLSearchParams): HistoryFilters {
  const mode = params.get('mode');
  const before = params.get('before');
  const id = params.get('id');
  return {
    mode: mode && MODES.includes(mode) ? mode : null,
    starred: params.get('starred') === '1',
    before: before && /^\d{1,16}$/.test(before) ? Number(before) : null,
    id: id && ID_RE.test(id) ? id : null,
  };
}

export function historyHref(f: Partial<HistoryFilters>): string {
  const q = new URLSearchParams();
  if (f.mode) q.set('mode', f.mode);
  if (f.starred) q.set('starred', '1');
  if (f.before != null) q.set('before', String(f.before));
  if (f.id) q.set('id', f.id);
  const s = q.toString();
  return `/review/history${s ? `?${s}` : ''}`;
}

export interface SessionRow {
  id: string;
  mode: string;
  subject: string | null;
  topic: string | null;
  startedAt: number | null;
  endedAt: number | null;
  scoreCorrect: number;
  scoreTotal: number;
  pointsEarned: number;
  pointsPossible: number;
  passed: boolean;
  passingPercent: number;
  durationMs: number | null;
  timerSeconds: number | null;
  starred: boolean;
}

const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
const numOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function readSession(v: unknown): SessionRow | null {
  const o = obj(v);
  const id = str(o.id);
  if (!id) return null;
  return {
    id,
    mode: str(o.mode),
    subject: textOrNull(o.subject),
    topic: textOrNull(o.topic),
    startedAt: numOrNull(o.startedAt),
    endedAt: numOrNull(o.endedAt),
    scoreCorrect: num(o.scoreCorrect),
    scoreTotal: num(o.scoreTotal),
    pointsEarned: num(o.pointsEarned),
    pointsPossible: num(o.pointsPossible),
    passed: o.passed === true,
    passingPercent: num(o.passingPercent, 70),
    durationMs: numOrNull(o.durationMs),
    timerSeconds: numOrNull(o.timerSeconds),
    starred: o.starred === true,
  };
}

export function sessionPercent(s: SessionRow): number {
  return s.pointsPossible > 0 ? Math.round((100 * s.pointsEarned) / s.pointsPossible) : 0;
}

export function pointsDiffer(s: SessionRow): boolean {
  return s.pointsEarned !== s.scoreCorrect || s.pointsPossible !== s.scoreTotal;
}

export function scoreText(s: SessionRow): string {
  const base = `${s.scoreCorrect}/${s.scoreTotal}`;
  return pointsDiffer(s) ? `${base} · ${s.pointsEarned}/${s.pointsPossible} pts` : base;
}

export type Tone = 'none' | 'bad' | 'mid' | 'good';

export function sessionTone(s: SessionRow): Tone {
  if (s.mode === 'mock') return s.passed ? 'good' : 'bad';
  const p = sessionPercent(s);
  if (p <= 0) return 'none';
  if (p < 40) return 'bad';
  if (p < 70) return 'mid';
  return 'good';
}

export function sessionTitle(s: SessionRow): { title: string; subtitle: string | null } {
  switch (s.mode) {
    case 'practice':
      return s.topic ? { title: s.topic, subtitle: s.subject } : { title: s.subject ?? 'Practice', subtitle: null };
    case 'random':
      return { title: s.subject ?? 'Random Drill', subtitle: null };
    case 'guided':
      return { title: s.topic ?? 'Guided Path', subtitle: 'Guided Path' };
    case 'mistakes':
      return { title: s.subject ?? s.topic ?? 'Your mistakes', subtitle: 'Mistakes' };
    case 'mock':
      return { title: 'Mock Exam', subtitle: s.subject };
    default:
      return { title: s.subject ?? 'Session', subtitle: null };
  }
}

const cardWords: Record<string, string> = { practice: 'PRACTICE', random: 'RANDOM', mock: 'MOCK', mistakes: 'MISTAKES' };
const recordWords: Record<string, string> = { practice: 'Practice', random: 'Random', mock: 'Mock exam', guided: 'Guided Path', mistakes: 'Mistakes' };
const own = (m: Record<string, string>, k: string) => (Object.prototype.hasOwnProperty.call(m, k) ? m[k] : undefined);

export const modeCardWord = (mode: string) => own(cardWords, mode) ?? mode.toUpperCase();
export const modeRecordWord = (mode: string) => own(recordWords, mode) ?? 'Session';

// Local day number of an epoch-ms time.
export function localDay(ms: number): number {
  const d = new Date(ms);
  return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);
}

export function dayGroupLabel(diff: number): string {
  if (diff <= 0) return 'Today';
  if (diff === 1) return 'Yesterday';
  if (diff < 7) return 'This week';
  return 'Earlier';
}

const sessionTime = (s: SessionRow) => s.endedAt ?? s.startedAt ?? 0;

export function dayGroups(sessions: readonly SessionRow[], now: number): { label: string; sessions: SessionRow[] }[] {
  const today = localDay(now);
  const out: { label: string; sessions: SessionRow[] }[] = [];
  for (const s of sessions) {
    const label = dayGroupLabel(today - localDay(sessionTime(s)));
    const last = out.at(-1);
    if (last && last.label === label) last.sessions.push(s);
    else out.push({ label, sessions: [s] });
  }
  return out;
}

const DAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
export const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

export function clock12(d: Date): string {
  const h = d.getHours() % 12 || 12;
  return `${h}:${String(d.getMinutes()).padStart(2, '0')} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

export function sessionTimeLabel(ms: number, now: number): string {
  const d = new Date(ms);
  const diff = localDay(now) - localDay(ms);
  const time = clock12(d);
  if (diff <= 1) return time;
  if (diff < 7) return `${DAYS[d.getDay()]}  ·  ${time}`;
  if (d.getFullYear() === new Date(now).getFullYear()) return `${MONTHS[d.getMonth()]} ${d.getDate()}  ·  ${time}`;
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

export function ageLabel(prefix: string, at: number, now: number): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  const days = Math.floor(s / 86_400);
  if (days >= 7) return `${prefix} ${Math.floor(days / 7)}W AGO`;
  if (days >= 1) return `${prefix} ${days}D AGO`;
  if (s >= 3600) return `${prefix} ${Math.floor(s / 3600)}H AGO`;
  if (s >= 60) return `${prefix} ${Math.floor(s / 60)}M AGO`;
  return `${prefix} JUST NOW`;
}

export interface ReviewItem {
  questionId: string;
  subjectId: string;
  subject: string;
  topic: string;
  stem: string;
  at: number;
}

export function readReviewItems(v: unknown): ReviewItem[] {
  const out: ReviewItem[] = [];
  for (const x of arr(v)) {
    const o = obj(x);
    const questionId = str(o.questionId);
    if (!questionId) continue;
    out.push({ questionId, subjectId: str(o.subjectId), subject: str(o.subject), topic: str(o.topic), stem: str(o.stem), at: num(o.at) });
  }
  return out;
}

// One chip per subject in order of first appearance, with its count; "All" first.
export function subjectChips(items: readonly ReviewItem[]): { id: string | null; name: string; count: number }[] {
  const m = new Map<string, { id: string | null; name: string; count: number }>();
  for (const it of items) {
    const c = m.get(it.subjectId);
    if (c) c.count++;
    else m.set(it.subjectId, { id: it.subjectId, name: it.subject, count: 1 });
  }
  return [{ id: null, name: 'All', count: items.length }, ...m.values()];
}

export type ReplayVerdict = 'blank' | 'right' | 'part' | 'wrong';

export interface ReplayAnswer {
  questionId: string;
  type: string;
  selectCount: number | null;
  stem: string;
  stemImages: string[];
  options: { id: string; text: string; images: string[]; isCorrect: boolean }[];
  topic: string | null;
  picks: string[];
  key: { correctIds: string[]; earned: number; possible: number; fullMarks: boolean } | null;
  explanation: string;
  explanationImages: string[];
  verdict: ReplayVerdict;
}

const strings = (v: unknown) => arr(v).filter((x): x is string => typeof x === 'string');

export function readReplayAnswer(v: unknown): ReplayAnswer {
  const o: Obj = obj(v);
  const options = arr(o.options).map((x) => {
    const p = obj(x);
    return { id: str(p.id), text: str(p.text), images: strings(p.images), isCorrect: p.isCorrect === true };
  });
  const picks = strings(o.picks);
  const isCorrect = o.isCorrect === true;
  const possible = num(o.pointsPossible);
  const key = o.keyHidden === true
    ? null
    : {
        correctIds: options.filter((x) => x.isCorrect).map((x) => x.id),
        earned: typeof o.pointsEarned === 'number' && Number.isFinite(o.pointsEarned) ? o.pointsEarned : isCorrect ? possible : 0,
        possible,
        fullMarks: isCorrect,
      };
  const verdict: ReplayVerdict = picks.length === 0 ? 'blank' : key?.fullMarks ? 'right' : (key?.earned ?? 0) > 0 ? 'part' : 'wrong';
  return {
    questionId: str(o.questionId),
    type: str(o.type),
    selectCount: numOrNull(o.selectCount),
    stem: str(o.stem),
    stemImages: strings(o.stemImages),
    options,
    topic: textOrNull(o.topic),
    picks,
    key,
    explanation: str(o.explanation),
    explanationImages: strings(o.explanationImages),
    verdict,
  };
}

// An option's state in the replay; a blank multi-pick answer shows its key as plain correct options.
export function replayOptionState(a: ReplayAnswer, optionId: string): OptionState {
  return optionState(optionId, a.picks, a.key ? a.key.correctIds : null, a.picks.length === 0 ? 'single' : a.type);
}
