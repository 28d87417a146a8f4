// The five small charts of the analytics screen, drawn as SVG from their inputs alone.
import { scoreTone, type ScoreTone } from '../../components/study/format';

export const toneColour: Record<ScoreTone, string> = { none: 'var(--ink4)', bad: 'var(--red)', mid: 'var(--gold)', good: 'var(--green)' };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));
const f2 = (v: number) => v.toFixed(2);

// Angle 0 points up and grows clockwise.
export function polar(cx: number, cy: number, r: number, a: number): [number, number] {
  const rad = ((a - 90) * Math.PI) / 180;
  return [cx + r * Math.cos(rad), cy + r * Math.sin(rad)];
}

export function arcPath(cx: number, cy: number, r: number, a1: number, a2: number): string {
  const [x1, y1] = polar(cx, cy, r, a1);
  const [x2, y2] = polar(cx, cy, r, a2);
  return `M ${f2(x1)} ${f2(y1)} A ${r} ${r} 0 ${a2 - a1 > 180 ? 1 : 0} 1 ${f2(x2)} ${f2(y2)}`;
}

// Tone of a percent (0 … 100).
export function percentTone(p: number, hasData = p > 0): ScoreTone {
  return scoreTone(p / 100, hasData);
}

export function gaugeColour(p: number, passing: number): string {
  return p >= passing ? toneColour.good : toneColour[percentTone(p)];
}

export function ReadinessGauge({ percent, passing, label }: { percent: number; passing: number; label: string }) {
  const p = clamp(percent, 0, 100);
  const colour = gaugeColour(p, passing);
  const [tx1, ty1] = polar(58, 58, 38, -135 + (270 * clamp(passing, 0, 100)) / 100);
  const [tx2, ty2] = polar(58, 58, 50, -135 + (270 * clamp(passing, 0, 100)) / 100);
  return (
    <svg className="gauge" width="132" height="132" viewBox="0 0 116 116" role="img" aria-label={label}>
      <path d={arcPath(58, 58, 44, -135, 135)} fill="none" stroke="var(--rule)" strokeWidth="9" strokeLinecap="round" />
      {percent > 0 ? <path className="gauge-value" d={arcPath(58, 58, 44, -135, -135 + Math.max(1, (270 * p) / 100))} fill="none" stroke={colour} strokeWidth="9" strokeLinecap="round" /> : null}
      <line x1={f2(tx1)} y1={f2(ty1)} x2={f2(tx2)} y2={f2(ty2)} stroke="var(--ink)" strokeWidth="2" />
      {percent > 0 ? (
        <text className="gauge-text" x="58" y="64" textAnchor="middle" fill={colour}>
          <tspan className="gauge-num">{Math.floor(p)}</tspan>
          <tspan className="gauge-pct">%</tspan>
        </text>
      ) : (
        <text className="gauge-text" x="58" y="64" textAnchor="middle" fill="var(--ink4)">
          —
        </text>
      )}
    </svg>
  );
}

export function GoalRing({ today, goal }: { today: number; goal: number }) {
  const f = goal <= 0 ? 0 : clamp(today / goal, 0, 1);
  const c = 2 * Math.PI * 40;
  const colour = f === 1 ? 'var(--green)' : f > 0 ? 'var(--gold)' : 'var(--ink4)';
  return (
    <svg className="goal-ring" width="96" height="96" viewBox="0 0 96 96" role="img" aria-label={`${today} of ${goal} questions today`}>
      <circle cx="48" cy="48" r="40" fill="none" stroke="var(--rule)" strokeWidth="7" />
      <circle className="goal-value" cx="48" cy="48" r="40" fill="none" stroke={colour} strokeWidth="7" strokeDasharray={`${f2(c * f)} ${f2(c)}`} transform="rotate(-90 48 48)" strokeLinecap="round" />
      <text x="48" y="50" textAnchor="middle" className="goal-today" fill="var(--ink)">
        {today}
      </text>
      <text x="48" y="66" textAnchor="middle" className="goal-of" fill="var(--ink2)">
        / {goal}
      </text>
    </svg>
  );
}

export interface Week {
  weekStart: string;
  percent: number;
  weightedAttempts: number;
}

// Consecutive weeks with attempts, as index runs; a week without attempts ends a run.
export function weekRuns(weeks: readonly Week[]): number[][] {
  const runs: number[][] = [];
  let cur: number[] = [];
  weeks.forEach((w, i) => {
    if (w.weightedAttempts > 0) cur.push(i);
    else if (cur.length) {
      runs.push(cur);
      cur = [];
    }
  });
  if (cur.length) runs.push(cur);
  return runs;
}

export function latestWeek(weeks: readonly Week[]): number {
  for (let i = weeks.length - 1; i >= 0; i--) if (weeks[i].weightedAttempts > 0) return i;
  return -1;
}

export function WeeklyAccuracyChart({ weeks, passing }: { weeks: readonly Week[]; passing: number }) {
  const n = weeks.length;
  const x = (i: number) => 8 + (344 * i) / Math.max(1, n - 1);
  const y = (p: number) => 8 + 104 * (1 - clamp(p, 0, 100) / 100);
  const runs = weekRuns(weeks);
  const last = latestWeek(weeks);
  const nowP = last >= 0 ? Math.round(weeks[last].percent) : null;
  return (
    <svg className="weekly-chart" width="100%" viewBox="0 0 360 120" preserveAspectRatio="none" role="img" aria-label={`Weekly accuracy over the last 12 weeks${nowP !== null ? `, now ${nowP} percent` : ''}`}>
      <line x1="8" x2="352" y1={f2(y(passing))} y2={f2(y(passing))} stroke="var(--green)" strokeDasharray="3 3" strokeWidth="1" />
      <text x="8" y={f2(y(passing) - 3)} className="chart-label" fill="var(--green)">
        PASS {passing}
      </text>
      {runs
        .filter((r) => r.length > 1)
        .map((r) => (
          <polyline key={r[0]} className="week-line" points={r.map((i) => `${f2(x(i))},${f2(y(weeks[i].percent))}`).join(' ')} fill="none" stroke="var(--accent)" strokeWidth="1.5" />
        ))}
      {weeks.map((w, i) =>
        w.weightedAttempts > 0 ? (
          <circle key={i} className={i === last ? 'week-dot now' : 'week-dot'} cx={f2(x(i))} cy={f2(y(w.percent))} r={i === last ? 4 : 2.5} fill={i === last ? 'var(--accent)' : 'var(--card)'} stroke="var(--accent)" strokeWidth="1.5" />
        ) : null,
      )}
      {last >= 0 ? (
        <text x="352" y={f2(Math.max(10, y(weeks[last].percent) - 10))} textAnchor="end" className="chart-label" fill="var(--accent)">
          NOW · {nowP}%
        </text>
      ) : null}
    </svg>
  );
}

export interface RadarSubject {
  name: string;
  score: number;
  hasData: boolean;
}

export function ReadinessRadar({ subjects, passing }: { subjects: readonly RadarSubject[]; passing: number }) {
  const n = subjects.length;
  const pt = (i: number, f: number) => polar(0, 0, 100 * f, (360 * i) / n);
  const poly = (f: (i: number) => number) =>
    subjects
      .map((_, i) => pt(i, f(i)))
      .map(([a, b]) => `${f2(a)},${f2(b)}`)
      .join(' ');
  return (
    <svg className="radar" viewBox="-150 -132 300 270" style={{ maxWidth: 360, width: '100%' }} role="img" aria-label="Readiness by subject">
      {[0.25, 0.5, 0.75, 1].map((f) => (
        <polygon key={f} points={poly(() => f)} fill="none" stroke="var(--rule)" />
      ))}
      <polygon points={poly(() => clamp(passing, 0, 100) / 100)} fill="none" stroke="var(--green)" strokeDasharray="3 3" />
      {subjects.map((_, i) => {
        const [a, b] = pt(i, 1);
        return <line key={i} x1="0" y1="0" x2={f2(a)} y2={f2(b)} stroke="var(--rule)" />;
      })}
      <polygon className="radar-score" points={poly((i) => clamp(subjects[i].score, 0, 100) / 100)} fill="color-mix(in srgb, var(--accent) 18%, transparent)" stroke="var(--accent)" />
      {subjects.map((s, i) => {
        const [a, b] = pt(i, 1.17);
        const anchor = Math.abs(a) < 8 ? 'middle' : a > 0 ? 'start' : 'end';
        return (
          <text key={i} x={f2(a)} y={f2(b)} textAnchor={anchor} className="radar-label">
            <tspan x={f2(a)} fill="var(--ink2)">
              {i + 1}
            </tspan>
            <tspan x={f2(a)} dy="12" fill={toneColour[percentTone(s.score, s.hasData)]}>
              {s.hasData ? `${Math.round(s.score)}%` : '—'}
            </tspan>
          </text>
        );
      })}
    </svg>
  );
}

export function masteryFill(p: number): number {
  return clamp(p / 100, 0.04, 1);
}

export function MasteryBar({ percent, hasData }: { percent: number; hasData: boolean }) {
  const tone = percentTone(percent, hasData);
  return (
    <span className="mastery-bar">
      <span className="mastery-track">
        <span className="mastery-fill" style={{ width: `${masteryFill(percent) * 100}%`, background: toneColour[tone] }} />
      </span>
      <span className="mastery-text mono" style={{ color: toneColour[tone] }}>
        {hasData ? `${Math.round(clamp(percent, 0, 100))}%` : '—'}
      </span>
    </span>
  );
}

// Reading share bar: nothing at 0, else at least 4 %.
export function shareFill(finished: number, handouts: number): { fill: number; colour: string } {
  const share = handouts > 0 ? finished / handouts : 0;
  const fill = share <= 0 ? 0 : clamp(share, 0.04, 1);
  const colour = share <= 0 ? 'var(--ink4)' : share < 0.4 ? 'var(--red)' : share < 0.7 ? 'var(--gold)' : 'var(--green)';
  return { fill, colour };
}

const MON = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function midnight(ms: number): number {
  const d = new Date(ms);
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
}

export function nextReviewLabel(at: number, now: number): string {
  const days = Math.round((midnight(at) - midnight(now)) / 86_400_000);
  if (days <= 0) return 'Due now';
  if (days === 1) return 'Tomorrow';
  if (days < 7) return `In ${days} days`;
  const d = new Date(at);
  return `${MON[d.getMonth()]} ${d.getDate()}`;
}
