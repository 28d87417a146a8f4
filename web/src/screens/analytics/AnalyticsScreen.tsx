// "/analytics": the user's study in figures for the active exam. The native side computes every
// figure; this screen lays them out and draws the charts.
import { useState } from 'react';
import { AppLink } from '../../app/AppLink';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useLocalQuery } from '../../client/local';
import { MINUS, arr, num, obj, str, type Obj } from '../../components/study/format';
import { useNow } from '../home/clock';
import { GoalRing, MasteryBar, ReadinessGauge, ReadinessRadar, WeeklyAccuracyChart, latestWeek, nextReviewLabel, percentTone, shareFill, toneColour, type Week } from './charts';

const DAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
const MONS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

export function headlineBadge(p: number, passing: number): { text: string; good: boolean } | null {
  if (!(p > 0)) return null;
  const d = Math.round(Math.abs(p - passing));
  return p - passing >= 0 ? { text: `+${d} PTS · ABOVE PASSING`, good: true } : { text: `${MINUS}${d} PTS · BELOW PASSING`, good: false };
}

function basedOn(mocks: number, qs: number): string {
  if (mocks <= 0 && qs <= 0) return 'BUILDING SIGNAL';
  return `BASED ON ${mocks} ${mocks === 1 ? 'MOCK' : 'MOCKS'} · ${qs} RANDOM ${qs === 1 ? 'Q' : 'QS'}`;
}

function Headline({ a }: { a: Obj }) {
  const p = num(a.headlinePercent);
  const passing = num(a.passingPercent, 70);
  const predicted = a.state === 'predictedReadiness';
  const badge = headlineBadge(p, passing);
  const bottleneck = a.bottleneck ? obj(a.bottleneck) : null;
  return (
    <section className="card headline-card">
      <div className="card-kickers">
        <span className="kicker">{predicted ? 'PREDICTED READINESS' : 'STUDY PROGRESS'}</span>
        <span className="kicker">PASS {passing}%</span>
      </div>
      <div className="headline-body">
        <ReadinessGauge percent={p} passing={passing} label={`${predicted ? 'Predicted readiness' : 'Study progress'} ${Math.floor(Math.max(0, p))} percent, passing mark ${passing} percent`} />
        <div className="headline-text">
          {badge ? <span className={badge.good ? 'ana-badge good' : 'ana-badge bad'}>{badge.text}</span> : <span className="ana-badge none">NO READING YET</span>}
          <p className="help">
            {predicted
              ? `Mock-anchored against your ${passing}% passing mark.`
              : 'Your recent accuracy across Practice, Random, Guided Path and Mistakes. Mock exams across your subjects turn this into a prediction.'}
          </p>
          <div className="chips-row">
            <span className="tag">{basedOn(num(a.mocksUsed), num(a.randomQuestionsUsed))}</span>
            {a.stale === true ? <span className="tag gold">NEEDS A REFRESH</span> : null}
            {bottleneck ? (
              <span className="tag red">
                WEAKEST · {str(bottleneck.subjectName).toUpperCase()} · {Math.round(num(bottleneck.score))}%
              </span>
            ) : null}
          </div>
        </div>
      </div>
    </section>
  );
}

function Cadence({ a }: { a: Obj }) {
  const act = obj(a.activity);
  const today = num(act.todayQuestions);
  const goal = num(act.dailyGoal);
  const streak = num(act.currentStreak);
  const longest = num(act.longestStreak);
  const weeks: Week[] = arr(a.weeklyTrend).map((w) => {
    const o = obj(w);
    return { weekStart: str(o.weekStart), percent: num(o.percent), weightedAttempts: num(o.weightedAttempts) };
  });
  const last = latestWeek(weeks);
  const met = goal > 0 && today >= goal;
  const left = Math.max(0, Math.min(goal, goal - today));
  const line = met ? (longest > 0 ? `Goal met today · best ${longest}d` : 'Goal met today.') : longest > 0 ? `${left} to go today · best ${longest}d` : `${left} questions to today's goal`;
  return (
    <section className="card cadence-card">
      <div className="card-kickers">
        <h2 className="card-title">Cadence</h2>
        <span className="kicker">STREAK · TREND</span>
      </div>
      <div className="cadence-top">
        <GoalRing today={today} goal={goal} />
        <div>
          <div className="kicker">STREAK</div>
          <div className="ana-figure">
            {streak} {streak === 1 ? 'day' : 'days'}
          </div>
          <p className="help">{line}</p>
        </div>
      </div>
      <div className="card-kickers">
        <span className="kicker">WEEKLY ACCURACY</span>
        <span className="kicker">{last >= 0 ? `NOW · ${Math.round(weeks[last].percent)}%` : 'LAST 12 WEEKS'}</span>
      </div>
      <WeeklyAccuracyChart weeks={weeks} passing={num(a.passingPercent, 70)} />
      <div className="axis-words kicker">
        <span>12 WEEKS AGO</span>
        <span>THIS WEEK</span>
      </div>
    </section>
  );
}

function FocusEntry({ s, n }: { s: Obj; n: number }) {
  const [open, setOpen] = useState(false);
  const seen = num(s.answeredDistinct);
  return (
    <li className="focus-entry">
      <button type="button" className="focus-row" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="mono">{String(n).padStart(2, '0')}</span>
        <span className="focus-name">{str(s.subjectName)}</span>
        <span className="mono">{seen > 0 ? seen : '—'}</span>
        <MasteryBar percent={num(s.score)} hasData={seen > 0} />
      </button>
      {open ? (
        <ul className="focus-topics">
          {arr(s.topics).map((t, i) => {
            const o = obj(t);
            const ts = num(o.answeredDistinct);
            return (
              <li key={i} className="focus-row topic">
                <span />
                <span className="focus-name">{str(o.topicName)}</span>
                <span className="mono">{ts > 0 ? ts : '—'}</span>
                <MasteryBar percent={num(o.score)} hasData={ts > 0} />
              </li>
            );
          })}
        </ul>
      ) : null}
    </li>
  );
}

function Profile({ a }: { a: Obj }) {
  const radar = arr(a.radarSubjects).map((x) => {
    const o = obj(x);
    return { name: str(o.subjectName), score: num(o.score), hasData: num(o.answeredDistinct) > 0 };
  });
  const withData = radar.filter((r) => r.hasData).length;
  const ordered = radar
    .map((r, i) => ({ ...r, n: i + 1 }))
    .sort((x, y) => (x.hasData === y.hasData ? (x.hasData ? x.score - y.score : 0) : x.hasData ? -1 : 1));
  return (
    <section className="card profile-card">
      <div className="card-kickers">
        <h2 className="card-title">Readiness Profile</h2>
        <span className="kicker">
          {withData}/{radar.length} SUBJECTS
        </span>
      </div>
      {radar.length >= 3 ? (
        <>
          <ReadinessRadar subjects={radar} passing={num(a.passingPercent, 70)} />
          <ol className="profile-list">
            {ordered.map((r) => (
              <li key={r.n} className={r.hasData ? '' : 'muted'}>
                <span className="mono">{r.n}</span>
                <span className="focus-name">{r.name}</span>
                <span className="mono" style={{ color: toneColour[percentTone(r.score, r.hasData)] }}>
                  {r.hasData ? `${Math.round(r.score)}%` : '—'}
                </span>
              </li>
            ))}
          </ol>
        </>
      ) : (
        <p className="help profile-note">The profile draws once your exam has three or more subjects.</p>
      )}
    </section>
  );
}

function Guided({ g, now }: { g: Obj; now: number | null }) {
  const covered = num(g.coveredTotal);
  const total = num(g.totalTopics);
  const pct = Math.round(100 * num(g.completion));
  const next = typeof g.nextReviewAt === 'number' ? g.nextReviewAt : null;
  return (
    <section className="card guided-card">
      <div className="card-kickers">
        <h2 className="card-title">Guided Path</h2>
        <span className="kicker">
          {covered}/{total} COVERED
        </span>
      </div>
      <div className="kicker">CURRICULUM COVERED</div>
      <div className="ana-figure">{pct}%</div>
      <div className="thin-bar">
        <span style={{ width: `${Math.min(100, Math.max(0, pct))}%`, background: 'var(--accent)' }} />
      </div>
      <p className="help">
        {covered} of {total} topics covered
      </p>
      <dl className="guided-figures">
        <div>
          <dt>MASTERED</dt>
          <dd>{num(g.mastered)}</dd>
        </div>
        <div>
          <dt>NEEDS REVIEW</dt>
          <dd>{num(g.needsReview)}</dd>
        </div>
        <div>
          <dt>UNVERIFIED</dt>
          <dd>{num(g.covered)}</dd>
        </div>
      </dl>
      {next !== null && now !== null ? <p className="help">Next review {nextReviewLabel(next, now)}</p> : null}
      <ul className="guided-subjects">
        {arr(g.subjects).map((s, i) => {
          const o = obj(s);
          const t = num(o.total);
          return (
            <li key={i}>
              <span>{str(o.name)}</span>
              <span className="mono">
                {num(o.covered)}/{t}
              </span>
              <span className="thin-bar">
                <span style={{ width: `${t > 0 ? Math.min(100, (100 * num(o.covered)) / t) : 0}%`, background: 'var(--gold)' }} />
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Reading({ r }: { r: Obj }) {
  const overall = obj(r.overall);
  const handouts = num(overall.handouts);
  const finished = num(overall.finished);
  const started = num(overall.started);
  const share = shareFill(finished, handouts);
  const names = obj(r.subjectNames);
  const subjects = arr(r.subjects)
    .map((s) => obj(s))
    .filter((s) => num(s.handouts) > 0);
  const label = typeof r.lastReadLabel === 'string' ? r.lastReadLabel : null;
  return (
    <section className="card reading-card">
      <div className="card-kickers">
        <h2 className="card-title">Reading</h2>
        <span className="kicker">
          {finished}/{handouts} READ
        </span>
      </div>
      <div className="kicker">HANDOUTS READ</div>
      <div className="ana-figure" style={{ color: share.colour }}>
        {finished}/{handouts}
      </div>
      <div className="thin-bar">
        <span style={{ width: `${share.fill * 100}%`, background: share.colour }} />
      </div>
      <p className="help">
        {finished} of {handouts} {handouts === 1 ? 'handout' : 'handouts'} read
        {started - finished > 0 ? ` · ${started - finished} in progress` : ''}
      </p>
      {subjects.length > 1 ? (
        <ul className="reading-subjects">
          {subjects.map((s, i) => {
            const f = shareFill(num(s.finished), num(s.handouts));
            return (
              <li key={i}>
                <span>{str(names[str(s.id)])}</span>
                <span className="thin-bar">
                  <span style={{ width: `${f.fill * 100}%`, background: f.colour }} />
                </span>
                <span className="mono">
                  {num(s.finished)}/{num(s.handouts)}
                </span>
              </li>
            );
          })}
        </ul>
      ) : null}
      {label ? (
        <p className="help">
          Last read <span className="last-read">{label}</span>
        </p>
      ) : null}
    </section>
  );
}

export function AnalyticsScreen() {
  const q = useLocalQuery<Obj>('local/analytics', {});
  const now = useNow(60_000);
  if (q.isPending) return <PageSkeleton page="analytics" />;
  if (q.error) return <LoadFailure retry={() => void q.refetch()} />;
  const a = obj(q.data);
  const exam = a.exam ? obj(a.exam) : null;
  const subjects = arr(a.subjects).map((s) => obj(s));
  const radarCount = arr(a.radarSubjects).length;
  const reading = a.reading ? obj(a.reading) : null;
  const nowMs = now ? now.getTime() : null;
  return (
    <div className="page analytics" data-skel-page="analytics">
      <header className="analytics-head">
        <div className="card-kickers">
          <span className="kicker">THE LEDGER</span>
          <span className="kicker">{now ? `${DAYS[now.getDay()]} · ${now.getDate()} ${MONS[now.getMonth()]}` : ''}</span>
        </div>
        <h1 className="page-title">
          Your study, <em>in figures.</em>
        </h1>
        {exam ? <p className="help">{str(exam.name)}</p> : null}
      </header>
      {!exam ? (
        <section className="card">
          <h2 className="card-title">No exams yet</h2>
          <p className="help">Download an exam on this computer (Exams on this computer, in the account menu), then come back here for your figures.</p>
        </section>
      ) : (
        <>
          <div className="analytics-row">
            {a.empty === true ? (
              <section className="card headline-card">
                <div className="kicker">STUDY PROGRESS</div>
                <h2 className="card-title">Nothing to read yet.</h2>
                <p className="help">Answer some questions in Practice, Random or a Mock exam — on your phone or here — and your readiness takes shape.</p>
                <AppLink href="/study" className="btn">
                  Start studying
                </AppLink>
              </section>
            ) : (
              <Headline a={a} />
            )}
            <Cadence a={a} />
          </div>
          {subjects.length > 0 || radarCount >= 3 ? (
            <div className="analytics-row">
              {subjects.length > 0 ? (
                <section className="card focus-card">
                  <div className="card-kickers">
                    <h2 className="card-title">Where to focus</h2>
                    <span className="kicker">
                      {subjects.length} {subjects.length === 1 ? 'SUBJECT' : 'SUBJECTS'}
                    </span>
                  </div>
                  <div className="focus-row head kicker">
                    <span>NO.</span>
                    <span>SUBJECT / TOPIC</span>
                    <span>SEEN</span>
                    <span>MASTERY</span>
                  </div>
                  <ul className="focus-list">
                    {subjects.map((s, i) => (
                      <FocusEntry key={i} s={s} n={i + 1} />
                    ))}
                  </ul>
                </section>
              ) : null}
              <Profile a={a} />
            </div>
          ) : null}
          {a.guided ? <Guided g={obj(a.guided)} now={nowMs} /> : null}
          {reading && num(obj(reading.overall).started) > 0 ? <Reading r={reading} /> : null}
        </>
      )}
    </div>
  );
}

