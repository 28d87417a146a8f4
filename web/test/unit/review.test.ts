// The review screens' rules: redirects, accepted filters, figures, labels in a fixed zone, replays.
import { describe, expect, it } from 'vitest';
process.env.TZ = 'Asia/Manila';
import {
  ageLabel,
  dayGroups,
  historyFilters,
  readReplayAnswer,
  readSession,
  replayOptionState,
  reviewRedirect,
  scoreText,
  sessionPercent,
  sessionTimeLabel,
  sessionTone,
  sessionTitle,
} from '../../src/screens/review/reviewModel';

const at = (s: string) => new Date(s).getTime();
const NOW = at('2026-05-04T09:30:00+08:00');

describe('review addresses', () => {
  it.each([
    ['?tab=mistakes&subject=S&q=Q', '/review/mistakes?subject=S&q=Q'],
    ['?tab=bookmarks&subject=&q=Q&id=X', '/review/bookmarks?q=Q'],
    ['?id=X&subject=S', '/review/history?id=X'],
    ['?tab=other', '/review/history'],
  ])('%s → %s', (query, want) => {
    expect(reviewRedirect(new URLSearchParams(query))).toBe(want);
  });

  it('drops filter values it does not recognise', () => {
    expect(historyFilters(new URLSearchParams('mode=duel&before=12345678901234567&id=bad id'))).toEqual({ mode: null, starred: false, before: null, id: null });
    expect(historyFilters(new URLSearchParams('mode=mock&starred=1&before=1234567890123456&id=a_b-1'))).toEqual({ mode: 'mock', starred: true, before: 1234567890123456, id: 'a_b-1' });
  });
});

describe('session figures and labels', () => {
  const session = (over: Record<string, unknown>) => readSession({ id: 's', mode: 'practice', scoreCorrect: 7, scoreTotal: 10, pointsEarned: 7, pointsPossible: 10, ...over })!;

  it('shows points only when they differ from the counts', () => {
    expect(scoreText(session({}))).toBe('7/10');
    expect(sessionPercent(session({}))).toBe(70);
    const sn = session({ scoreCorrect: 3, scoreTotal: 5, pointsEarned: 12, pointsPossible: 15 });
    expect(scoreText(sn)).toBe('3/5 · 12/15 pts');
    expect(sessionPercent(sn)).toBe(80);
    expect(sessionPercent(session({ pointsPossible: 0 }))).toBe(0);
  });

  it('colours mocks by pass, others by percent', () => {
    expect(sessionTone(session({ mode: 'mock', passed: false, pointsEarned: 10 }))).toBe('bad');
    expect(sessionTone(session({ mode: 'mock', passed: true, pointsEarned: 1 }))).toBe('good');
    expect([0, 3, 5, 7].map((e) => sessionTone(session({ pointsEarned: e })))).toEqual(['none', 'bad', 'mid', 'good']);
  });

  it('titles sessions by mode', () => {
    expect(sessionTitle(session({ mode: 'practice', subject: 'Tax', topic: 'VAT' }))).toEqual({ title: 'VAT', subtitle: 'Tax' });
    expect(sessionTitle(session({ mode: 'mistakes', subject: null, topic: null }))).toEqual({ title: 'Your mistakes', subtitle: 'Mistakes' });
    expect(sessionTitle(session({ mode: 'mock', subject: 'Law' }))).toEqual({ title: 'Mock Exam', subtitle: 'Law' });
    expect(sessionTitle(session({ mode: 'duel' })).title).toBe('Session');
  });

  it('labels times in the local zone', () => {
    expect(sessionTimeLabel(at('2026-05-03T00:30:00+08:00'), NOW)).toBe('12:30 AM');
    expect(sessionTimeLabel(at('2026-05-04T13:05:00+08:00'), NOW)).toBe('1:05 PM');
    expect(sessionTimeLabel(at('2026-04-30T12:00:00+08:00'), NOW)).toBe('THU  ·  12:00 PM');
    expect(sessionTimeLabel(at('2026-02-05T08:00:00+08:00'), NOW)).toBe('FEB 5  ·  8:00 AM');
    expect(sessionTimeLabel(at('2025-12-31T23:00:00+08:00'), NOW)).toBe('DEC 31, 2025');
  });

  it('groups days in the order received', () => {
    const s = (id: string, when: string) => readSession({ id, endedAt: at(when) })!;
    const groups = dayGroups([s('a', '2026-05-04T01:00:00+08:00'), s('b', '2026-05-03T23:59:00+08:00'), s('c', '2026-05-01T10:00:00+08:00'), s('d', '2026-04-01T10:00:00+08:00'), s('e', '2026-05-04T08:00:00+08:00')], NOW);
    expect(groups.map((g) => [g.label, g.sessions.map((x) => x.id).join('')])).toEqual([
      ['Today', 'a'],
      ['Yesterday', 'b'],
      ['This week', 'c'],
      ['Earlier', 'd'],
      ['Today', 'e'],
    ]);
  });

  it('ages saved questions', () => {
    const cases: [number, string][] = [
      [30_000, 'SAVED JUST NOW'],
      [5 * 60_000, 'SAVED 5M AGO'],
      [3 * 3_600_000, 'SAVED 3H AGO'],
      [2 * 86_400_000, 'SAVED 2D AGO'],
      [15 * 86_400_000, 'SAVED 2W AGO'],
    ];
    for (const [ago, want] of cases) expect(ageLabel('SAVED', NOW - ago, NOW)).toBe(want);
  });
});

describe('replay', () => {
  const options = [
    { id: 'a', text: 'A', isCorrect: true },
    { id: 'b', text: 'B', isCorrect: false },
    { id: 'c', text: 'C', isCorrect: true },
  ];
  it('shows a blank multi-pick answer’s key as correct, a picked one as missed', () => {
    const blank = readReplayAnswer({ type: 'sata', options, picks: [], isCorrect: false, pointsPossible: 2 });
    expect(blank.verdict).toBe('blank');
    expect(options.map((o) => replayOptionState(blank, o.id))).toEqual(['correct', 'dim', 'correct']);
    const part = readReplayAnswer({ type: 'sata', options, picks: ['a'], isCorrect: false, pointsEarned: 1, pointsPossible: 2 });
    expect(part.verdict).toBe('part');
    expect(options.map((o) => replayOptionState(part, o.id))).toEqual(['correct', 'dim', 'missed']);
  });

  it('takes earned points from correctness when absent, and hides a hidden key', () => {
    expect(readReplayAnswer({ type: 'single', options, picks: ['a'], isCorrect: true, pointsPossible: 1 }).key).toMatchObject({ earned: 1, fullMarks: true });
    const hidden = readReplayAnswer({ type: 'single', options, picks: [], keyHidden: true });
    expect(hidden.key).toBeNull();
    expect(replayOptionState(hidden, 'a')).toBe('idle');
  });
});
