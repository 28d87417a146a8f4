import { describe, expect, it } from 'vitest';
import {
  countdownDuration,
  historyDuration,
  modeKicker,
  modeLabel,
  optionLabel,
  optionState,
  resultDuration,
  scoreMark,
  scoreTone,
  tutorErrorMessage,
  verdictOf,
} from '../../src/components/study/format';

describe('option labels', () => {
  it.each([
    [0, 'letter', 'A'],
    [25, 'letter', 'Z'],
    [26, 'letter', 'AA'],
    [27, 'letter', 'AB'],
    [701, 'letter', 'ZZ'],
    [702, 'letter', 'AAA'],
    [27, 'letters', 'AB'],
    [27, 'number', '28'],
    [0, 'number', '1'],
  ])('%i in style %s is %s', (i, style, label) => {
    expect(optionLabel(i, style)).toBe(label);
  });
});

describe('option states and score marks after a reveal', () => {
  const K = ['a', 'c'];
  // One right pick (a), one wrong pick (b), an unpicked correct option (c), an unpicked wrong one (d).
  const picks = ['a', 'b'];
  const row = (type: string, id: string) => [optionState(id, picks, K, type), scoreMark(type, K.includes(id), picks.includes(id))];
  it('sata: +1, −1 (U+2212), missed, nothing', () => {
    expect(['a', 'b', 'c', 'd'].map((id) => row('sata', id))).toEqual([
      ['correct', '+1'],
      ['wrong', '\u22121'],
      ['missed', 'missed'],
      ['dim', null],
    ]);
  });
  it('select_n: the wrong pick earns +0', () => {
    expect(['a', 'b', 'c', 'd'].map((id) => row('select_n', id))).toEqual([
      ['correct', '+1'],
      ['wrong', '+0'],
      ['missed', 'missed'],
      ['dim', null],
    ]);
  });
  it('single wrong pick: +0 on it, the correct option correct without a mark', () => {
    const p = ['b'];
    expect(optionState('b', p, ['a'], 'single')).toBe('wrong');
    expect(scoreMark('single', false, true)).toBe('+0');
    expect(optionState('a', p, ['a'], 'single')).toBe('correct');
    expect(scoreMark('single', true, false)).toBeNull();
    expect(scoreMark('single', true, true)).toBe('+1');
  });
  it('without a key only picked and idle', () => {
    expect(optionState('a', ['a'], null, 'sata')).toBe('picked');
    expect(optionState('b', ['a'], null, 'sata')).toBe('idle');
  });
});

describe('verdicts, tones and mode labels', () => {
  it.each([
    [true, 1, 'Correct.', 'good'],
    [false, 0.5, 'Partly right.', 'mid'],
    [false, 0, 'Not quite.', 'bad'],
  ])('full %s earned %s → %s', (full, earned, words, tone) => {
    expect(verdictOf(full, earned)).toEqual({ words, tone });
  });
  it.each([
    [0, 'none'],
    [0.39, 'bad'],
    [0.4, 'mid'],
    [0.69, 'mid'],
    [0.7, 'good'],
    [1, 'good'],
  ])('score tone of %s is %s', (f, tone) => {
    expect(scoreTone(f)).toBe(tone);
  });
  it('mode labels and kickers', () => {
    expect(['practice', 'random', 'mock', 'mistakes', 'guided', 'duel'].map(modeLabel)).toEqual(['Practice', 'Random', 'Mock exam', 'Mistakes', 'Guided', 'duel']);
    expect(modeKicker('mock')).toBe('MOCK');
    expect(modeKicker('practice')).toBe('PRACTICE');
  });
});

describe('durations', () => {
  it.each([
    [null, '—'],
    [3_725_000, '1h 2m'],
    [185_000, '3m 05s'],
    [42_400, '42s'],
  ])('result form of %s is %s', (ms, text) => {
    expect(resultDuration(ms)).toBe(text);
  });
  it.each([
    [61_000, '01:01'],
    [60_001, '01:01'],
    [0, '00:00'],
    [3_723_000, '1:02:03'],
  ])('countdown form of %s is %s', (ms, text) => {
    expect(countdownDuration(ms)).toBe(text);
  });
  it.each([
    [0, ''],
    [-5, ''],
    [42_000, '42s'],
    [180_000, '3m'],
    [185_000, '3m 5s'],
    [3_600_000, '1h'],
    [3_725_000, '1h 2m'],
  ])('history form of %s is %j', (ms, text) => {
    expect(historyDuration(ms)).toBe(text);
  });
});

describe('tutor error texts', () => {
  it.each([
    ['context_too_large', 'This chat is full — start a new conversation to continue.'],
    ['upstream', "Velmira couldn't answer just now. Try again."],
    ['offline', "You're offline. Check your connection and try again."],
    ['whatever', "Couldn't save that. Please try again."],
  ])('%s', (code, text) => {
    expect(tutorErrorMessage(code)).toBe(text);
  });
});
