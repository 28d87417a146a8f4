// The quiz view as the native side hands it over, read defensively, and the rules of the runner that
// do not need a screen: kicker, return path, pick limits, verdicts and the texts that depend on them.
import type { DisplayItem, QuestionKey } from '../../components/study/StudyDisplay';
import { arr, isMulti, modeKicker, num, optionLabel, plural, str, obj } from '../../components/study/format';

export interface QuizResultTopic {
  topicId: string;
  topic: string;
  correct: number;
  total: number;
  earned: number;
  possible: number;
}

export interface QuizResult {
  total: number;
  answered: number;
  correct: number;
  earned: number;
  possible: number;
  passingPercent: number;
  passed: boolean;
  durationMs: number | null;
  byTopic: QuizResultTopic[];
}

export interface Named {
  id: string;
  name: string;
}

export interface QuizView {
  id: string;
  status: string;
  mode: string;
  source: string | null;
  reveal: 'each' | 'end';
  exam: { id: string; labelStyle: unknown };
  contentVersion: unknown;
  subject: Named | null;
  topic: Named | null;
  guided: { phase: string; conversationId: string; toolCallId: string } | null;
  fromSession: string | null;
  timerSeconds: number | null;
  remainingMs: number | null;
  currentIndex: number;
  flagged: number[];
  bookmarked: string[];
  moved: boolean;
  items: DisplayItem[];
  result: QuizResult | null;
}

const strs = (v: unknown): string[] => arr(v).filter((x): x is string => typeof x === 'string');

// A subject or topic arrives as {id, name}, or, from older builds, as a bare name.
function named(v: unknown): Named | null {
  if (typeof v === 'string') return v === '' ? null : { id: '', name: v };
  const o = obj(v);
  if (typeof o.name !== 'string') return null;
  return { id: str(o.id), name: o.name };
}

function readKey(v: unknown): QuestionKey | null {
  if (v === null || typeof v !== 'object') return null;
  const k = obj(v);
  return {
    correctIds: strs(k.correctIds),
    explanation: str(k.explanation),
    explanationImages: strs(k.explanationImages),
    earned: num(k.earned),
    possible: num(k.possible),
    fullMarks: k.fullMarks === true,
    handoutId: typeof k.handoutId === 'string' && k.handoutId !== '' ? k.handoutId : null,
  };
}

export function readItem(v: unknown, fallbackIndex: number): DisplayItem {
  const o = obj(v);
  const key = readKey(o.key);
  return {
    id: str(o.id),
    index: num(o.index, fallbackIndex),
    type: str(o.type, 'single'),
    selectCount: typeof o.selectCount === 'number' ? o.selectCount : null,
    stem: str(o.stem),
    stemImages: strs(o.stemImages),
    options: arr(o.options).map((x) => {
      const op = obj(x);
      return { id: str(op.id), text: str(op.text), images: strs(op.images) };
    }),
    topic: typeof o.topic === 'string' ? o.topic : null,
    subtopic: typeof o.subtopic === 'string' ? o.subtopic : null,
    picks: strs(o.picks),
    revealed: o.revealed === true,
    key,
  };
}

function readResult(v: unknown): QuizResult | null {
  if (v === null || typeof v !== 'object') return null;
  const r = obj(v);
  return {
    total: num(r.total),
    answered: num(r.answered),
    correct: num(r.correct),
    earned: num(r.earned),
    possible: num(r.possible),
    passingPercent: num(r.passingPercent, 70),
    passed: r.passed === true,
    durationMs: typeof r.durationMs === 'number' ? r.durationMs : null,
    byTopic: arr(r.byTopic).map((x) => {
      const t = obj(x);
      return { topicId: str(t.topicId), topic: str(t.topic), correct: num(t.correct), total: num(t.total), earned: num(t.earned), possible: num(t.possible) };
    }),
  };
}

export function readQuizView(v: unknown): QuizView {
  const o = obj(v);
  const exam = obj(o.exam);
  const g = o.guided !== null && typeof o.guided === 'object' ? obj(o.guided) : null;
  return {
    id: str(o.id),
    status: str(o.status),
    mode: str(o.mode),
    source: typeof o.source === 'string' ? o.source : null,
    reveal: o.reveal === 'end' ? 'end' : 'each',
    exam: { id: str(exam.id), labelStyle: exam.labelStyle },
    contentVersion: o.contentVersion ?? null,
    subject: named(o.subject),
    topic: named(o.topic),
    guided: g ? { phase: str(g.phase), conversationId: str(g.conversationId), toolCallId: str(g.toolCallId) } : null,
    fromSession: typeof o.fromSession === 'string' && o.fromSession !== '' ? o.fromSession : null,
    timerSeconds: typeof o.timerSeconds === 'number' ? o.timerSeconds : null,
    remainingMs: typeof o.remainingMs === 'number' ? o.remainingMs : null,
    currentIndex: num(o.currentIndex),
    flagged: arr(o.flagged).filter((x): x is number => typeof x === 'number'),
    bookmarked: strs(o.bookmarked),
    moved: o.moved === true,
    items: arr(o.items).map((x, i) => readItem(x, i)),
    result: readResult(o.result),
  };
}

export function quizKicker(q: Pick<QuizView, 'guided' | 'source' | 'mode' | 'subject'>): string {
  if (q.guided) return `GUIDED PATH · ${q.guided.phase === 'post' ? 'POST-QUIZ' : 'PRE-QUIZ'}`;
  if (q.source === 'bookmarks') return q.subject ? `PRACTICE · BOOKMARKS · ${q.subject.name.toUpperCase()}` : 'PRACTICE · BOOKMARKS';
  if (q.source === 'question') return 'MISTAKES · RE-ATTEMPT';
  if (q.source === 'session') return 'MISTAKES · RETRY';
  return `${modeKicker(q.mode)} · ${(q.subject ? q.subject.name : 'All subjects').toUpperCase()}`;
}

export function returnPath(q: Pick<QuizView, 'guided' | 'source' | 'mode' | 'subject' | 'topic' | 'fromSession'>): string {
  if (q.guided) return `/tutor/${q.guided.conversationId}`;
  if (q.source === 'bookmarks') return '/review/bookmarks';
  if (q.source === 'session' && q.fromSession) return `/review/history?id=${encodeURIComponent(q.fromSession)}`;
  const sid = q.subject?.id;
  switch (q.mode) {
    case 'practice':
      if (!sid) return '/study';
      return `/study/practice/${sid}` + (q.topic?.id ? `?topic=${q.topic.id}` : '');
    case 'random':
      return sid ? `/study/random?subject=${sid}` : '/study/random';
    case 'mock':
      return sid ? `/study/mock?subject=${sid}` : '/study/mock';
    default:
      return '/review/mistakes';
  }
}

export function maxPicks(item: DisplayItem): number {
  if (item.type === 'single') return 1;
  if (item.type === 'select_n') return typeof item.selectCount === 'number' && item.selectCount > 0 ? item.selectCount : item.options.length;
  return item.options.length;
}

export function readyToSubmit(item: DisplayItem, picks: readonly string[]): boolean {
  return item.type === 'select_n' ? picks.length === maxPicks(item) : picks.length > 0;
}

// The picks after pressing option `id`; the same array when nothing changes.
export function togglePick(item: DisplayItem, picks: string[], id: string): string[] {
  if (!isMulti(item.type)) return picks.length === 1 && picks[0] === id ? picks : [id];
  if (picks.includes(id)) return picks.filter((p) => p !== id);
  if (picks.length >= maxPicks(item)) return picks;
  return [...picks, id];
}

export function isAnswered(item: DisplayItem, picks: readonly string[]): boolean {
  return picks.length > 0 || item.revealed;
}

export type QuestionVerdict = 'blank' | 'right' | 'part' | 'wrong';

export function questionVerdict(item: DisplayItem): QuestionVerdict {
  if (item.picks.length === 0) return 'blank';
  const k = item.key;
  if (k?.fullMarks) return 'right';
  if (k && k.earned > 0) return 'part';
  return 'wrong';
}

export function footerNote(item: DisplayItem, picks: readonly string[], labelStyle: unknown): string {
  if (item.revealed && item.key) {
    if (item.key.fullMarks) return 'Marked correct. Read the annotation, then continue.';
    if (item.key.earned > 0) return 'Partly right. The annotation shows every key.';
    return 'Marked wrong. The annotation explains the correct choice.';
  }
  const multi = isMulti(item.type);
  if (picks.length === 0) return multi ? 'Pick your answers.' : 'Pick the option you are most certain of.';
  if (multi) return `${picks.length} picked. Submit to see the answers.`;
  const i = item.options.findIndex((o) => o.id === picks[0]);
  return `You picked Option ${optionLabel(Math.max(0, i), labelStyle)}. Submit to see the answer.`;
}

export function multiScoreLine(item: DisplayItem): string | null {
  if (!isMulti(item.type) || !item.key) return null;
  const base = `${item.key.earned} of ${item.key.possible} points`;
  return base + (item.type === 'sata' ? ' · +/- scoring' : ' · 1 point per correct choice');
}

export function finishDialogText(blank: number, mode: string): { title: string; message: string } {
  if (blank === 0) {
    return {
      title: mode === 'mock' ? 'Submit your exam?' : 'Finish this drill?',
      message: 'You have answered every question. Submitting ends the quiz and reveals your verdict.',
    };
  }
  return {
    title: `Submit with ${blank} blank?`,
    message: `You have ${blank} ${plural(blank, 'question', 'questions')} still blank. They will be marked wrong.`,
  };
}

export function scorePercent(earned: number, possible: number): number {
  return possible > 0 ? Math.round((100 * earned) / possible) : 0;
}

export function resultTitle(q: Pick<QuizView, 'topic' | 'subject' | 'mode'>): string {
  if (q.topic) return q.topic.name;
  if (q.mode === 'mock' && q.subject) return `A mock from ${q.subject.name}`;
  if (q.subject) return q.subject.name;
  return 'All subjects';
}

export function resultsMainAction(q: Pick<QuizView, 'mode' | 'source'>): string {
  if (q.mode === 'mock') return 'Sit another mock';
  if (q.source === 'session') return 'Back to session';
  if (q.mode === 'mistakes') return 'Back to mistakes';
  if (q.source === 'bookmarks') return 'Back to bookmarks';
  return 'Drill again';
}
