// The rules of a library test run that live in the page: option orders, the local points rule that
// colours verdicts and ticks (the stored score comes from the native side), pick limits and the
// default length of a mock.
import { num, obj } from '../../components/study/format';
import { readTestDetail, type QuestionForm, type TestDetailData } from '../library/libraryModel';

export interface TestScreen {
  detail: TestDetailData;
  passingPercent: number;
}

export function readTestScreen(v: unknown): TestScreen | null {
  const o = obj(v);
  const detail = readTestDetail(o.detail);
  if (!detail) return null;
  const p = num(o.passingPercent, 70);
  return { detail, passingPercent: p >= 0 && p <= 100 ? p : 70 };
}

// A uniformly random order of `n` indexes: Fisher–Yates from the last position down, each swapped
// with a random position at or before it.
export function shuffledOrder(n: number, random: () => number = Math.random): number[] {
  const order = Array.from({ length: Math.max(0, n) }, (_, i) => i);
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.min(i, Math.floor(random() * (i + 1)));
    const t = order[i];
    order[i] = order[j];
    order[j] = t;
  }
  return order;
}

// Indexes of the options marked correct.
export function markedCorrect(q: QuestionForm): number[] {
  return q.options.flatMap((o, i) => (o.isCorrect ? [i] : []));
}

export interface Points {
  earned: number;
  possible: number;
  full: boolean;
}

// The points of one question's picks (stored option indexes). A question whose options carry no
// key scores as if the first option were correct.
export function localPoints(q: QuestionForm, picks: readonly number[]): Points {
  let key = markedCorrect(q);
  if (key.length === 0 && q.options.length > 0) key = [0];
  const k = new Set(key);
  const hits = picks.filter((p) => k.has(p)).length;
  const wrong = picks.length - hits;
  let earned: number;
  let possible: number;
  if (q.type === 'sata') {
    possible = k.size;
    earned = Math.max(0, hits - wrong);
  } else if (q.type === 'select_n') {
    possible = q.selectN != null && q.selectN > 0 ? q.selectN : k.size;
    earned = Math.min(hits, possible);
  } else {
    possible = 1;
    earned = picks.length === 1 && k.has(picks[0]) ? 1 : 0;
  }
  return { earned, possible, full: possible > 0 && earned === possible };
}

export function maxPicks(q: QuestionForm): number {
  if (q.type === 'single') return 1;
  if (q.type === 'select_n') return q.selectN != null && q.selectN > 0 ? q.selectN : q.options.length;
  return q.options.length;
}

// The picks after pressing stored option `index`; the same array when nothing changes.
export function pickOption(q: QuestionForm, picks: number[], index: number): number[] {
  if (q.type === 'single') return picks.length === 1 && picks[0] === index ? picks : [index];
  if (picks.includes(index)) return picks.filter((p) => p !== index);
  if (picks.length >= maxPicks(q)) return picks;
  return [...picks, index];
}

export const MOCK_MINUTES = { min: 5, max: 360, step: 5 };

export function defaultMockMinutes(questions: number): number {
  const rounded = Math.ceil(Math.max(0, questions) / 5) * 5;
  return Math.min(MOCK_MINUTES.max, Math.max(MOCK_MINUTES.min, rounded));
}

export interface FinishResult {
  earned: number;
  possible: number;
  correct: number;
  answered: number;
  bestCorrect: number;
}

export function readFinish(v: unknown): FinishResult {
  const o = obj(v);
  return { earned: num(o.earned), possible: num(o.possible), correct: num(o.correct), answered: num(o.answered), bestCorrect: num(o.bestCorrect) };
}
