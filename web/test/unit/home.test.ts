import { describe, expect, it } from 'vitest';
import { cellTitle, countdownCells, countdownPhrase, dayLine, goalFraction, goalLine, heatWeeks, initialGoal, localMidnight, monthLabels, rowLabels, streakNote } from '../../src/screens/home/homeModel';

const DAY = 86_400_000;

describe('countdown', () => {
  it.each([
    [0, 'the day is here'],
    [5 * 3600_000, 'less than a day'],
    [7 * DAY, 'final stretch'],
    [7 * DAY + 3600_000, 'final stretch'],
    [8 * DAY, 'one month out'],
    [30 * DAY, 'one month out'],
    [31 * DAY, 'on the horizon'],
    [90 * DAY, 'on the horizon'],
    [91 * DAY, 'ample runway'],
  ])('%i ms → %s', (ms, phrase) => {
    expect(countdownPhrase(ms)).toBe(phrase);
  });
  it('cells', () => {
    expect(countdownCells(0)).toEqual({ days: '00', hrs: '00', min: '00', sec: '00' });
    expect(countdownCells(123 * DAY + 4 * 3600_000 + 5 * 60_000 + 6_000)).toEqual({ days: '123', hrs: '04', min: '05', sec: '06' });
  });
  it('local dates: the exam day starts at local midnight; invalid dates are none', () => {
    expect(localMidnight('2026-11-22')?.getHours()).toBe(0);
    expect(localMidnight('2026-02-30')).toBeNull();
    expect(localMidnight('22/11/2026')).toBeNull();
    const today = new Date(2026, 4, 4, 23, 59);
    expect(['2026-05-03', '2026-05-04', '2026-05-05', '2026-05-16'].map((d) => dayLine(d, today))).toEqual(['past', 'today', '1 day away', '12 days away']);
  });
});

describe('goal and streak', () => {
  it.each([
    [23, 25],
    [22, 20],
    [0, 5],
    [9999, 500],
    [null, 20],
    ['30', 20],
  ])('stored goal %j opens the setup at %i', (stored, v) => {
    expect(initialGoal(stored)).toBe(v);
  });
  it('goal line and bar', () => {
    expect(goalLine(18, 30)).toBe('“12 more, and the day is yours.”');
    expect(goalLine(30, 30)).toBe("“A full day's reading. Well done.”");
    expect([goalFraction(45, 30), goalFraction(3, 0), goalFraction(15, 30)]).toEqual([1, 0, 0.5]);
  });
  it.each([
    [5, 5, '★ Personal best'],
    [6, 5, '★ Personal best'],
    [3, 9, 'Keep going'],
    [0, 9, 'Finish a drill today to start one'],
    [0, 0, 'Finish a drill today to start one'],
  ])('streak %i of longest %i: %s', (s, l, note) => {
    expect(streakNote(s, l)).toBe(note);
  });
});

describe('heat map', () => {
  const cells = Array.from({ length: 119 }, (_, i) => ({ date: new Date(Date.UTC(2026, 0, 4) + i * DAY).toISOString().slice(0, 10), count: i % 5, level: i % 5 }));
  it('119 cells make 17 weeks with month labels where the month changes', () => {
    expect(heatWeeks(119)).toBe(17);
    const months = monthLabels(cells);
    expect(months.length).toBe(17);
    expect(months.filter(Boolean)).toEqual(['Jan', 'Feb', 'Mar', 'Apr']);
    expect(months[0]).toBe('Jan');
    expect(rowLabels(cells)).toEqual(['Sun', '', 'Tue', '', 'Thu', '', 'Sat']);
  });
  it('hover titles', () => {
    expect(cellTitle({ date: '2026-01-04', count: 1234, level: 3 }, (n) => n.toLocaleString('en-US'))).toBe('Sun · Jan 4 · 1,234 q');
    expect(cellTitle({ date: '2026-01-05', count: 0, level: 0 }, String)).toBe('Mon · Jan 5 · No activity');
  });
});
