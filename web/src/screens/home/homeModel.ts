// The rules of the home screen and the first-day setup that need no screen: local dates, the
// countdown, the goal, the heat map and the setup's starting values.
import { arr, num, plural, str } from '../../components/study/format';

const DAY = 86_400_000;

// "%Y-%m-%d" as the local midnight that starts that day, or null for anything else.
export function localMidnight(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (d.getFullYear() !== Number(m[1]) || d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[3])) return null;
  return d;
}

export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// The latest date the pickers take: 31 December five years ahead.
export function latestExamDate(today: Date): string {
  return `${today.getFullYear() + 5}-12-31`;
}

export interface CountdownCells {
  days: string;
  hrs: string;
  min: string;
  sec: string;
}

const two = (n: number) => String(n).padStart(2, '0');

export function countdownCells(remainingMs: number): CountdownCells {
  const r = Math.max(0, remainingMs);
  const s = Math.floor(r / 1000);
  return { days: two(Math.floor(r / DAY)), hrs: two(Math.floor(s / 3600) % 24), min: two(Math.floor(s / 60) % 60), sec: two(s % 60) };
}

export function countdownPhrase(remainingMs: number): string {
  if (remainingMs <= 0) return 'the day is here';
  const days = Math.floor(remainingMs / DAY);
  if (days === 0) return 'less than a day';
  if (days <= 7) return 'final stretch';
  if (days <= 30) return 'one month out';
  if (days <= 90) return 'on the horizon';
  return 'ample runway';
}

export function greetingTitle(hour: number): string {
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function goalLine(done: number, goal: number): string {
  return done >= goal ? '“A full day\'s reading. Well done.”' : `“${goal - done} more, and the day is yours.”`;
}

export function goalFraction(done: number, goal: number): number {
  return goal > 0 ? Math.min(1, Math.max(0, done / goal)) : 0;
}

export function streakNote(streak: number, longest: number): string {
  if (streak > 0 && streak >= longest) return '★ Personal best';
  if (streak > 0) return 'Keep going';
  return 'Finish a drill today to start one';
}

export const GOAL = { min: 5, max: 500, step: 5 };

// The setup's starting goal: the stored one rounded to a multiple of 5 within 5 … 500 (20 without one).
export function initialGoal(stored: unknown): number {
  const g = typeof stored === 'number' && Number.isFinite(stored) ? stored : 20;
  return Math.min(GOAL.max, Math.max(GOAL.min, Math.round(g / 5) * 5));
}

export function goalRangeFill(value: number): number {
  return (value - GOAL.min) / (GOAL.max - GOAL.min);
}

// "past", "today", "1 day away", "12 days away", counted between local midnights.
export function dayLine(date: string, today: Date): string | null {
  const d = localMidnight(date);
  if (!d) return null;
  const t = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const n = Math.round((d.getTime() - t.getTime()) / DAY);
  if (n < 0) return 'past';
  if (n === 0) return 'today';
  return `${n} ${plural(n, 'day', 'days')} away`;
}

export interface HeatCell {
  date: string;
  count: number;
  level: number;
}

export function readHeatmap(v: unknown): HeatCell[] {
  return arr(v).map((x) => {
    const o = x !== null && typeof x === 'object' ? (x as Record<string, unknown>) : {};
    return { date: str(o.date), count: num(o.count), level: Math.min(4, Math.max(0, Math.floor(num(o.level)))) };
  });
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

// The date of a cell taken as a UTC day, so that the grid does not depend on the zone.
function utcDay(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))) : null;
}

export function heatWeeks(cells: number): number {
  return Math.ceil(cells / 7);
}

// One label per column: the month of its first cell where it differs from the previous column's.
export function monthLabels(cells: HeatCell[]): string[] {
  const out: string[] = [];
  let prev = -1;
  for (let w = 0; w < heatWeeks(cells.length); w++) {
    const d = utcDay(cells[w * 7]?.date ?? '');
    const m = d ? d.getUTCMonth() : -1;
    out.push(w === 0 || m !== prev ? (m >= 0 ? MONTHS[m] : '') : '');
    prev = m;
  }
  return out;
}

// Weekday names of the first seven cells on rows 1, 3, 5 and 7; blank on the others.
export function rowLabels(cells: HeatCell[]): string[] {
  return Array.from({ length: 7 }, (_, i) => {
    if (i % 2 === 1) return '';
    const d = utcDay(cells[i]?.date ?? '');
    return d ? WEEKDAYS[d.getUTCDay()] : '';
  });
}

export function cellTitle(cell: HeatCell, fmt: (n: number) => string): string {
  const d = utcDay(cell.date);
  const head = d ? `${WEEKDAYS[d.getUTCDay()]} · ${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}` : cell.date;
  return cell.count > 0 ? `${head} · ${fmt(cell.count)} q` : `${head} · No activity`;
}
