// "/": the greeting, the countdown to the exam, the day's goal, the streak and the heat map.
import { useState } from 'react';
import { Navigate } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { displayName } from '../../app/identity';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useAccountStatus } from '../../client/account';
import { useLocalQuery } from '../../client/local';
import { useSettingsSave } from '../../client/refresh';
import { formatCount, num, plural, str, obj } from '../../components/study/format';
import { useNow } from './clock';
import {
  GOAL,
  cellTitle,
  countdownCells,
  countdownPhrase,
  goalFraction,
  goalLine,
  greetingTitle,
  heatWeeks,
  isoDate,
  latestExamDate,
  localMidnight,
  monthLabels,
  readHeatmap,
  rowLabels,
  streakNote,
  type HeatCell,
} from './homeModel';


export const GOAL_PRESETS = [10, 25, 50, 100, 250];

export function ExamCountdown({ date }: { date: string | null }) {
  const now = useNow(1000);
  const target = date ? localMidnight(date) : null;
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(date ?? '');
  const { save, saving } = useSettingsSave();
  const remaining = now && target ? Math.max(0, target.getTime() - now.getTime()) : null;
  const cells = remaining == null ? null : countdownCells(remaining);
  const today = now ?? new Date();
  const submit = async (v: string | null) => {
    const ok = await save({ fields: { targetExamDate: v } }, v ? 'Exam date saved.' : 'Exam date cleared.');
    if (ok) setEditing(false);
  };
  return (
    <section className="card countdown">
      <div className="card-head">
        <h2 className="kicker">Countdown to exam</h2>
        <button type="button" className="link-btn" aria-label="Edit target exam date" onClick={() => setEditing(!editing)}>
          {date ? 'Edit' : 'Set a date'}
        </button>
      </div>
      {target ? (
        <p className="countdown-date">
          {target.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' })} · {target.toLocaleDateString(undefined, { weekday: 'long' })}
        </p>
      ) : null}
      {editing ? (
        <div className="date-editor">
          <input
            type="date"
            className="text-field"
            aria-label="Target exam date"
            min={isoDate(today)}
            max={latestExamDate(today)}
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
          <div className="editor-actions">
            <button type="button" className="btn" disabled={saving || value === ''} onClick={() => void submit(value)}>
              Save
            </button>
            {date ? (
              <button type="button" className="btn-ghost" disabled={saving} onClick={() => void submit(null)}>
                Clear date
              </button>
            ) : null}
            <button type="button" className="btn-ghost" onClick={() => setEditing(false)}>
              Cancel
            </button>
          </div>
        </div>
      ) : null}
      {target ? (
        <>
          <div className="cd-cells">
            {(
              [
                ['Days', cells?.days],
                ['Hrs', cells?.hrs],
                ['Min', cells?.min],
                ['Sec', cells?.sec],
              ] as const
            ).map(([label, v]) => (
              <div key={label} className="cd-cell">
                <span className="cd-num">{v ?? '--'}</span>
                <span className="kicker">{label}</span>
              </div>
            ))}
          </div>
          {remaining != null ? <p className="cd-phrase">{countdownPhrase(remaining)}</p> : null}
        </>
      ) : (
        <p className="help">No exam date yet. Set one to start the countdown.</p>
      )}
    </section>
  );
}

export function GoalPicker({ value, onChange, rangeLabel }: { value: number; onChange: (v: number) => void; rangeLabel: string }) {
  return (
    <>
      <div className="chips" role="group" aria-label="Presets">
        {GOAL_PRESETS.map((p) => (
          <button key={p} type="button" className={value === p ? 'chip on' : 'chip'} aria-pressed={value === p} onClick={() => onChange(p)}>
            {p}
          </button>
        ))}
      </div>
      <input
        type="range"
        className="goal-range"
        min={GOAL.min}
        max={GOAL.max}
        step={GOAL.step}
        aria-label={rangeLabel}
        value={value}
        style={{ '--fill': `${((value - GOAL.min) / (GOAL.max - GOAL.min)) * 100}%` } as React.CSSProperties}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </>
  );
}

export function DailyGoalCard({ done, goal }: { done: number; goal: number }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(goal);
  const { save, saving } = useSettingsSave();
  const frac = goalFraction(done, goal);
  return (
    <section className="card goal-card">
      <div className="card-head">
        <h2 className="kicker">Today's reading</h2>
        <button
          type="button"
          className="link-btn"
          aria-label="Edit daily goal"
          onClick={() => {
            setValue(goal);
            setEditing(!editing);
          }}
        >
          Edit goal
        </button>
      </div>
      <p className="goal-count">
        <b>{formatCount(done)}</b> / {goal} q
      </p>
      <div className="bar goal-bar" role="progressbar" aria-label="Daily goal progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(frac * 100)}>
        <span className="bar-fill" style={{ width: `${Math.round(frac * 100)}%` }} />
      </div>
      {editing ? (
        <div className="goal-editor">
          <p className="goal-value">{value} q / day</p>
          <GoalPicker value={value} onChange={setValue} rangeLabel="Questions per day" />
          <div className="editor-actions">
            <button
              type="button"
              className="btn"
              disabled={saving || value === goal}
              onClick={async () => {
                if (await save({ fields: { dailyGoal: value } }, 'Daily goal saved.')) setEditing(false);
              }}
            >
              Save
            </button>
            <button
              type="button"
              className="btn-ghost"
              onClick={() => {
                setValue(goal);
                setEditing(false);
              }}
            >
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <p className="goal-line">{goalLine(done, goal)}</p>
      )}
      <AppLink href="/study" className="goal-link">
        Continue studying
      </AppLink>
    </section>
  );
}

export function ActivityHeatmap({ cells, bankSize }: { cells: HeatCell[]; bankSize: number }) {
  const [hover, setHover] = useState<HeatCell | null>(null);
  const weeks = heatWeeks(cells.length);
  const months = monthLabels(cells);
  const rows = rowLabels(cells);
  return (
    <section className="card heatmap">
      <div className="card-head">
        <h2 className="heat-heading">{hover ? cellTitle(hover, formatCount) : `Last ${weeks} weeks`}</h2>
        {bankSize > 0 ? <span className="help mono">{formatCount(bankSize)} q</span> : null}
      </div>
      <div className="heat-body">
        <div className="heat-rows" aria-hidden="true">
          {/* The month row's place, so that each weekday sits beside its own row of cells. */}
          <span />
          {rows.map((r, i) => (
            <span key={i}>{r}</span>
          ))}
        </div>
        <div className="heat-main">
          <div className="heat-months" aria-hidden="true" style={{ gridTemplateColumns: `repeat(${weeks}, var(--cell))` }}>
            {months.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
          </div>
          <div
            className="heat-grid"
            role="img"
            aria-label={`Daily questions answered over the last ${weeks} weeks`}
            style={{ gridTemplateColumns: `repeat(${weeks}, var(--cell))` }}
            onMouseLeave={() => setHover(null)}
          >
            {cells.map((c, i) => (
              <span key={i} className={`heat-cell l${c.level}`} onMouseEnter={() => setHover(c)} />
            ))}
          </div>
        </div>
      </div>
      <div className="heat-legend" aria-hidden="true">
        <span>Less</span>
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} className={`heat-cell l${l}`} />
        ))}
        <span>More</span>
      </div>
    </section>
  );
}

function Greeting({ name, examName }: { name: string; examName: string | null }) {
  const now = useNow(60_000);
  return (
    <header className="home-head">
      <p className="kicker home-date">{now ? now.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' }) : '\u00a0'}</p>
      <h1 className="page-title">
        {now ? (
          <>
            {greetingTitle(now.getHours())}, <em>{name}</em>.
          </>
        ) : (
          'Welcome back'
        )}
      </h1>
      {examName ? <span className="chip exam-chip">{examName}</span> : null}
    </header>
  );
}

export function HomeScreen() {
  const q = useLocalQuery<unknown>('local/home');
  const { data: status } = useAccountStatus();
  if (q.isPending) return <PageSkeleton page="home" />;
  if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
  const reply = obj(q.data);
  if (reply.setupDone === false) return <Navigate to="/setup" replace />;
  const home = obj(reply.home);
  const settings = obj(reply.settings);
  const exam = home.exam !== null && typeof home.exam === 'object' ? obj(home.exam) : null;
  const date = typeof settings.targetExamDate === 'string' ? settings.targetExamDate : typeof home.targetExamDate === 'string' ? home.targetExamDate : null;
  const streak = num(home.currentStreak);
  const longest = num(home.longestStreak);
  const answered = num(home.answered);
  const due = num(home.flashcardsDue);
  const quote = obj(home.quote);
  return (
    <div className="page home" data-skel-page="home">
      <Greeting name={displayName(status?.user ?? null, settings.displayNameOverride)} examName={exam ? str(exam.name) : null} />
      <div className="home-top">
        <ExamCountdown key={date ?? ''} date={date} />
        <DailyGoalCard key={num(home.dailyGoal)} done={num(home.todayCount)} goal={num(home.dailyGoal)} />
      </div>
      {due > 0 ? (
        <div className="card due-banner">
          <div>
            <div className="kicker">Flashcards due</div>
            <p>
              {formatCount(due)} {plural(due, 'card', 'cards')} ready for review
            </p>
          </div>
          <AppLink href="/flashcards/review" className="btn">
            Review
          </AppLink>
        </div>
      ) : null}
      <div className="home-mid">
        <div className="home-stats">
          <section className="card stat">
            <h2 className="kicker">Streak</h2>
            <p className="stat-value">
              {streak} {plural(streak, 'day', 'days')}
            </p>
            <p className={streak > 0 && streak >= longest ? 'help stat-best' : 'help'}>{streakNote(streak, longest)}</p>
          </section>
          <section className="card stat">
            <h2 className="kicker">Answered</h2>
            <p className="stat-value">
              {formatCount(answered)} {plural(answered, 'question', 'questions')}
            </p>
          </section>
        </div>
        <ActivityHeatmap cells={readHeatmap(home.heatmap)} bankSize={num(home.bankSize)} />
      </div>
      {str(quote.text) ? (
        <section className="quote">
          <h2 className="kicker">Quote of the day</h2>
          <blockquote>“{str(quote.text)}”</blockquote>
          {str(quote.author) ? <p className="help">{str(quote.author)}</p> : null}
        </section>
      ) : null}
    </div>
  );
}
