// The analytics charts' geometry and the headline's reading, from their inputs alone.
import { describe, expect, it } from 'vitest';
process.env.TZ = 'Asia/Manila';
import { render } from '@testing-library/react';
import { GoalRing, MasteryBar, ReadinessGauge, ReadinessRadar, WeeklyAccuracyChart, arcPath, masteryFill, nextReviewLabel, shareFill } from '../../src/screens/analytics/charts';
import { headlineBadge } from '../../src/screens/analytics/AnalyticsScreen';

describe('readiness gauge', () => {
  it.each([
    // percent, passing, centre, value colour, badge
    [69.6, 70, '69%', 'var(--gold)', '\u22120 PTS · BELOW PASSING'],
    [70, 70, '70%', 'var(--green)', '+0 PTS · ABOVE PASSING'],
    [35.2, 70, '35%', 'var(--red)', '\u221235 PTS · BELOW PASSING'],
    [0, 70, '—', null, null],
  ])('%s at passing %s', (p, passing, centre, colour, badge) => {
    const { container } = render(<ReadinessGauge percent={p} passing={passing} label="g" />);
    expect(container.querySelector('.gauge-text')!.textContent).toBe(centre);
    const value = container.querySelector('.gauge-value');
    expect(value?.getAttribute('stroke') ?? null).toBe(colour);
    expect(headlineBadge(p, passing)?.text ?? null).toBe(badge);
  });

  it('draws arcs with the large-arc flag past 180 degrees', () => {
    expect(arcPath(58, 58, 44, -135, 135)).toBe('M 26.89 89.11 A 44 44 0 1 1 89.11 89.11');
    expect(arcPath(58, 58, 44, -135, -134)).toMatch(/ 0 0 1 /);
  });
});

describe('weekly accuracy', () => {
  const weeks = Array.from({ length: 12 }, (_, i) => ({ weekStart: `w${i}`, percent: 50 + i, weightedAttempts: [3, 4, 7].includes(i) ? 2 : 0 }));

  it('joins weeks 3 and 4 and leaves week 7 a lone dot labelled now', () => {
    const { container } = render(<WeeklyAccuracyChart weeks={weeks} passing={70} />);
    const lines = container.querySelectorAll('.week-line');
    expect(lines).toHaveLength(1);
    expect(lines[0].getAttribute('points')!.split(' ')).toHaveLength(2);
    const dots = container.querySelectorAll('.week-dot');
    expect(dots).toHaveLength(3);
    const now = container.querySelector('.week-dot.now')!;
    expect(now.getAttribute('r')).toBe('4');
    expect(Number(now.getAttribute('cx'))).toBeCloseTo(8 + (344 * 7) / 11, 2);
    expect(container.textContent).toContain('NOW · 57%');
    expect(container.querySelector('svg')!.getAttribute('aria-label')).toBe('Weekly accuracy over the last 12 weeks, now 57 percent');
  });

  it('says nothing of now without attempts', () => {
    const { container } = render(<WeeklyAccuracyChart weeks={weeks.map((w) => ({ ...w, weightedAttempts: 0 }))} passing={70} />);
    expect(container.querySelector('svg')!.getAttribute('aria-label')).toBe('Weekly accuracy over the last 12 weeks');
    expect(container.querySelectorAll('.week-dot, .week-line')).toHaveLength(0);
  });
});

describe('small charts', () => {
  it('keeps a mastery fill of at least 4 %, a reading share of 0 empty', () => {
    expect(masteryFill(1)).toBe(0.04);
    expect(masteryFill(250)).toBe(1);
    const { container } = render(<MasteryBar percent={1} hasData />);
    expect((container.querySelector('.mastery-fill') as HTMLElement).style.width).toBe('4%');
    expect(container.textContent).toBe('1%');
    const none = render(<MasteryBar percent={0} hasData={false} />).container;
    expect(none.textContent).toBe('—');
    expect((none.querySelector('.mastery-fill') as HTMLElement).style.width).toBe('4%');
    expect(shareFill(0, 10)).toEqual({ fill: 0, colour: 'var(--ink4)' });
    expect(shareFill(1, 100)).toEqual({ fill: 0.04, colour: 'var(--red)' });
    expect(shareFill(7, 10).colour).toBe('var(--green)');
  });

  it('fills the goal ring by today against the goal', () => {
    const ring = (today: number, goal: number) => render(<GoalRing today={today} goal={goal} />).container.querySelector('.goal-value')!;
    expect(ring(30, 20).getAttribute('stroke')).toBe('var(--green)');
    expect(ring(5, 20).getAttribute('stroke')).toBe('var(--gold)');
    expect(ring(5, 0).getAttribute('stroke')).toBe('var(--ink4)');
    expect(ring(5, 0).getAttribute('stroke-dasharray')!.startsWith('0.00 ')).toBe(true);
  });

  it('anchors radar labels by side', () => {
    const subjects = [0, 1, 2, 3].map((i) => ({ name: `S${i}`, score: 60, hasData: i !== 3 }));
    const { container } = render(<ReadinessRadar subjects={subjects} passing={70} />);
    const labels = Array.from(container.querySelectorAll('.radar-label'));
    expect(labels.map((l) => l.getAttribute('text-anchor'))).toEqual(['middle', 'start', 'middle', 'end']);
    expect(labels[3].textContent).toBe('4—');
    expect(container.querySelector('.radar-score')!.getAttribute('points')!.split(' ')).toHaveLength(4);
  });

  it('labels the next guided review by local days', () => {
    const now = new Date('2026-05-04T09:30:00+08:00').getTime();
    const at = (s: string) => new Date(s).getTime();
    expect(nextReviewLabel(at('2026-05-03T23:00:00+08:00'), now)).toBe('Due now');
    expect(nextReviewLabel(at('2026-05-05T00:10:00+08:00'), now)).toBe('Tomorrow');
    expect(nextReviewLabel(at('2026-05-07T08:00:00+08:00'), now)).toBe('In 3 days');
    expect(nextReviewLabel(at('2026-06-05T08:00:00+08:00'), now)).toBe('Jun 5');
  });
});
