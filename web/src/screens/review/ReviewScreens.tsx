// The review screens: the session history with each session's record, saved questions and
// mistakes, and the step-by-step replay of a finished session.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Navigate, useParams, useSearchParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { useToast } from '../../app/Toast';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { RichText } from '../../components/RichText';
import { LocalError, saveErrorMessage, useLocalQuery, writeLocal } from '../../client/local';
import { refreshAll } from '../../client/refresh';
import { HandoutLink, OptionRow, PicksHint, QuestionStem, VerdictPanel, ImageStrip } from '../../components/study/StudyDisplay';
import { arr, formatCount, historyDuration, isMulti, modeKicker, obj, optionLabel, scoreMark, str, verdictOf } from '../../components/study/format';
import { useQuizStarter } from '../setup/SetupParts';
import { useNow } from '../home/clock';
import {
  ID_RE,
  ageLabel,
  dayGroups,
  historyFilters,
  historyHref,
  modeCardWord,
  modeRecordWord,
  pointsDiffer,
  readReplayAnswer,
  replayOptionState,
  readReviewItems,
  readSession,
  reviewRedirect,
  scoreText,
  sessionPercent,
  sessionTimeLabel,
  sessionTitle,
  sessionTone,
  subjectChips,
  type HistoryFilters,
  type SessionRow,
} from './reviewModel';

export function ReviewRedirect() {
  const [params] = useSearchParams();
  return <Navigate to={reviewRedirect(params)} replace />;
}

function useStar(initial: boolean, id: string) {
  const [on, setOn] = useState(initial);
  useEffect(() => setOn(initial), [initial]);
  const toast = useToast();
  const qc = useQueryClient();
  const flip = async () => {
    const next = !on;
    setOn(next);
    const r = await writeLocal('/api/telv/session-star', { id, on: next });
    if (!r.ok) {
      setOn(!next);
      if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
      return;
    }
    void refreshAll(qc);
  };
  return [on, flip] as const;
}

function StarToggle({ session, large }: { session: SessionRow; large?: boolean }) {
  const [on, flip] = useStar(session.starred, session.id);
  return (
    <button
      type="button"
      className={`star-toggle${large ? ' large' : ''}${on ? ' on' : ''}`}
      aria-label={on ? 'Unstar session' : 'Star session'}
      aria-pressed={on}
      onClick={(e) => {
        e.preventDefault();
        e.stopPropagation();
        void flip();
      }}
    >
      <Icon name="star" size={large ? 20 : 14} fill={on} />
    </button>
  );
}

function ScoreBar({ s, thick }: { s: SessionRow; thick?: boolean }) {
  const p = Math.min(100, Math.max(0, sessionPercent(s)));
  return (
    <div className={`score-bar${thick ? ' thick' : ''}`} aria-hidden="true">
      <span className={`score-fill tone-${sessionTone(s)}`} style={{ width: `${p}%` }} />
      {s.mode === 'mock' ? <span className="score-pass" style={{ left: `${Math.min(100, Math.max(0, s.passingPercent))}%` }} /> : null}
    </div>
  );
}

function SessionCard({ s, filters, selected, now }: { s: SessionRow; filters: HistoryFilters; selected: boolean; now: number | null }) {
  const { title, subtitle } = sessionTitle(s);
  const t = s.endedAt ?? s.startedAt;
  const dur = historyDuration(s.durationMs);
  return (
    <AppLink
      href={historyHref({ ...filters, id: s.id })}
      className={selected ? 'session-card card selected' : 'session-card card'}
      aria-current={selected ? 'true' : undefined}
      data-session={s.id}
    >
      <div className="session-card-top">
        <span className={`mode-word mode-${s.mode}`}>{modeCardWord(s.mode)}</span>
        <span className="mono session-time">{now !== null && t !== null ? sessionTimeLabel(t, now) : ''}</span>
        {s.mode === 'mock' ? <span className={s.passed ? 'tag pass' : 'tag fail'}>{s.passed ? 'PASS' : 'FAIL'}</span> : null}
        {s.starred ? <Icon name="star" size={12} fill className="session-star" /> : null}
      </div>
      <div className="session-title">{title}</div>
      {subtitle ? <div className="help">{subtitle}</div> : null}
      <ScoreBar s={s} />
      <div className="mono session-foot">
        {scoreText(s)}   ·   {sessionPercent(s)}%{dur ? `   ·   ${dur}` : ''}
      </div>
    </AppLink>
  );
}

const emptyNotes: Record<string, [string, string]> = {
  all: ['NOTHING ON THE LEDGER', 'No sessions yet — your finished drills will appear here.'],
  practice: ['NO PRACTICE LOGGED', 'Practice sessions you finish will show up here.'],
  random: ['NO RANDOM DRILLS LOGGED', 'Random drills you finish will show up here.'],
  mock: ['NO MOCK EXAMS LOGGED', 'Mock exams you finish will show up here.'],
  guided: ['NO GUIDED PATH SESSIONS', "Quizzes you finish in the tutor's Guided Path will show up here."],
  starred: ['NOTHING STARRED', 'Tap the star on any session to keep it close at hand.'],
};

function startedText(ms: number | null): string {
  if (ms === null) return '—';
  return new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
}

function timerText(sec: number | null): string {
  if (!sec || sec <= 0) return 'untimed';
  return historyDuration(sec * 1000);
}

function SessionRecord({ s, outline, examId, now }: { s: SessionRow; outline: Record<string, unknown>; examId: string; now: number | null }) {
  const { title } = sessionTitle(s);
  const starter = useQuizStarter();
  const retry = Math.max(0, Math.floor(Number(outline.retryCount) || 0));
  const topics = str(outline.id) === s.id ? arr(outline.topics).map((x) => obj(x)) : [];
  const t = s.endedAt ?? s.startedAt;
  const dur = historyDuration(s.durationMs);
  return (
    <section className="session-record card" aria-label="Session record">
      <div className="kicker record-eyebrow">
        <Icon name="history" size={14} /> {modeCardWord(s.mode)}
        {s.subject ? ` · ${s.subject.toUpperCase()}` : ''}
        {now !== null && t !== null ? ` · ${sessionTimeLabel(t, now)}` : ''}
      </div>
      <div className="record-title-row">
        <h2 className="record-title">{title}</h2>
        <StarToggle session={s} large />
      </div>
      {s.mode === 'mock' ? <div className={s.passed ? 'tag pass' : 'tag fail'}>{s.passed ? 'PASSED' : 'FAILED'}</div> : null}
      <dl className="record-figures">
        <div>
          <dt>QUESTIONS</dt>
          <dd>{s.scoreTotal}</dd>
        </div>
        <div>
          <dt>CORRECT</dt>
          <dd>{s.scoreCorrect}</dd>
        </div>
        {pointsDiffer(s) ? (
          <div>
            <dt>POINTS</dt>
            <dd>
              {s.pointsEarned}/{s.pointsPossible}
            </dd>
          </div>
        ) : null}
        <div>
          <dt>ACCURACY</dt>
          <dd className={`tone-text-${sessionTone(s)}`}>{sessionPercent(s)}%</dd>
        </div>
        <div>
          <dt>TIME</dt>
          <dd>{dur || '—'}</dd>
        </div>
      </dl>
      <div className="record-actions">
        <AppLink href={`/quiz/session/${encodeURIComponent(s.id)}`} className="btn">
          Review session
        </AppLink>
        {retry > 0 ? (
          <button
            type="button"
            className="btn-ghost"
            disabled={starter.busy}
            onClick={() => void starter.start({ mode: 'mistakes', examId, subjectId: null, fromSession: s.id, reveal: 'each', length: 1 })}
          >
            {retry === 1 ? 'Retry the 1 you missed' : `Retry the ${retry} you missed`}
          </button>
        ) : null}
      </div>
      <div className="kicker">SESSION RECORD</div>
      <dl className="record-rows">
        <dt>Mode</dt>
        <dd>{modeRecordWord(s.mode)}</dd>
        {s.subject ? (
          <>
            <dt>Subject</dt>
            <dd>{s.subject}</dd>
          </>
        ) : null}
        {s.topic ? (
          <>
            <dt>Topic</dt>
            <dd>{s.topic}</dd>
          </>
        ) : null}
        <dt>Length</dt>
        <dd>{s.scoreTotal} q</dd>
        <dt>Timer</dt>
        <dd>{timerText(s.timerSeconds)}</dd>
        <dt>Started</dt>
        <dd>{now === null ? '—' : startedText(s.startedAt)}</dd>
        <dt>Duration</dt>
        <dd>{dur || '—'}</dd>
      </dl>
      {topics.length > 0 ? (
        <>
          <div className="kicker">{topics.length === 1 ? 'TOPIC COVERED' : 'TOPICS COVERED'}</div>
          <ul className="record-topics">
            {topics.map((tp, i) => (
              <li key={i}>
                <span>{str(tp.topic) || 'Other topic'}</span>
                <span className="mono">{Number(tp.count) || 0} q</span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      <div className="record-score">
        <div className="kicker">
          SCORE — {s.pointsEarned}/{s.pointsPossible}
        </div>
        <div className={`record-percent tone-text-${sessionTone(s)}`}>{sessionPercent(s)}%</div>
        <ScoreBar s={s} thick />
        {s.mode === 'mock' ? <div className="kicker">PASSING LINE AT {s.passingPercent}%</div> : null}
      </div>
      {starter.dialog}
    </section>
  );
}

interface HistoryReply {
  exam?: unknown;
  page?: unknown;
  selected?: unknown;
}

export function SessionHistory() {
  const [params] = useSearchParams();
  const filters = historyFilters(params);
  const q = useLocalQuery<HistoryReply>('local/history', { mode: filters.mode, starred: filters.starred, before: filters.before, id: filters.id }, { keepPrevious: true });
  const now = useNow(60_000);
  const listRef = useRef<HTMLDivElement>(null);
  const data = q.data;
  const page = obj(data?.page);
  const sessions = useMemo(() => arr(page.sessions).map(readSession).filter((s): s is SessionRow => s !== null), [page.sessions]);
  const selected = data ? readSession(data.selected) : null;
  const nowMs = now ? now.getTime() : null;
  useLayoutEffect(() => {
    if (!selected) return;
    const el = listRef.current?.querySelector<HTMLElement>(`[data-session="${CSS.escape(selected.id)}"]`);
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView({ block: 'nearest' });
    // On arrival only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected?.id, data === undefined]);

  if (q.isPending) return <PageSkeleton page="history" />;
  if (q.error) return <LoadFailure retry={() => void q.refetch()} />;
  const exam = data?.exam ? obj(data.exam) : null;
  if (!exam) return <NotFoundPage />;
  const groups = nowMs !== null ? dayGroups(sessions, nowMs) : [];
  const next = typeof page.next === 'number' || typeof page.next === 'string' ? Number(page.next) : null;
  const noteKey = filters.starred ? 'starred' : (filters.mode ?? 'all');
  const [kick, line] = emptyNotes[noteKey];
  const segments: [string, string | null][] = [
    ['ALL', null],
    ['PRACTICE', 'practice'],
    ['RANDOM', 'random'],
    ['MOCK', 'mock'],
    ['GUIDED', 'guided'],
  ];
  return (
    <div className="page review-page" data-skel-page="history">
      <header className="review-head">
        <AppLink href="/study" className="crumb">
          <Icon name="back" size={16} />
          Study
        </AppLink>
        <div className="kicker">THE LEDGER</div>
        <h1 className="page-title">
          Session <em>history</em>.
        </h1>
      </header>
      <div className="review-columns">
        <div className="review-list" ref={listRef}>
          <div className="history-filters">
            <div className={filters.starred ? 'segments muted' : 'segments'}>
              {segments.map(([label, mode]) => (
                <AppLink key={label} href={historyHref({ mode })} className={!filters.starred && filters.mode === mode ? 'segment on' : 'segment'} aria-current={!filters.starred && filters.mode === mode ? 'true' : undefined}>
                  {label}
                </AppLink>
              ))}
            </div>
            <AppLink
              href={filters.starred ? historyHref({ mode: filters.mode }) : historyHref({ mode: filters.mode, starred: true })}
              className={filters.starred ? 'star-filter on' : 'star-filter'}
              aria-label={filters.starred ? 'Show all sessions' : 'Show starred sessions'}
            >
              <Icon name="star" size={16} fill={filters.starred} />
            </AppLink>
          </div>
          {sessions.length === 0 ? (
            <div className="empty-note card">
              <div className="kicker">{kick}</div>
              <p>{line}</p>
              {noteKey === 'all' ? (
                <AppLink href="/study" className="btn">
                  Start a drill
                </AppLink>
              ) : null}
            </div>
          ) : (
            groups.map((g, gi) => (
              <section key={gi} className="day-group">
                <div className="day-group-head">
                  <span className="kicker">{g.label.toUpperCase()}</span>
                  <span className="day-rule" />
                  <span className="mono">{String(g.sessions.length).padStart(2, '0')}</span>
                </div>
                {g.sessions.map((s) => (
                  <SessionCard key={s.id} s={s} filters={filters} selected={selected?.id === s.id} now={nowMs} />
                ))}
              </section>
            ))
          )}
          {next !== null && Number.isFinite(next) ? (
            <AppLink href={historyHref({ mode: filters.mode, starred: filters.starred, before: next })} className="btn-ghost older">
              Older sessions
            </AppLink>
          ) : null}
        </div>
        <div className="review-detail">
          {selected ? (
            <SessionRecord s={selected} outline={obj(page.outline)} examId={str(exam.id)} now={nowMs} />
          ) : (
            <div className="empty-note card">
              <div className="kicker">NO SESSION PICKED</div>
              <p>Finish a drill and it lands here, with its score and every answer.</p>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

interface ReviewReply {
  exam?: unknown;
  items?: unknown;
  subject?: unknown;
  selected?: unknown;
  question?: unknown;
}

export function SavedQuestions({ kind }: { kind: 'bookmarks' | 'mistakes' }) {
  const [params] = useSearchParams();
  const subject = params.get('subject') || null;
  const qid = params.get('q') || null;
  const q = useLocalQuery<ReviewReply>('local/review', { kind, subject, q: qid }, { keepPrevious: true });
  const now = useNow(60_000);
  const starter = useQuizStarter();
  const listRef = useRef<HTMLUListElement>(null);
  const items = useMemo(() => readReviewItems(q.data?.items), [q.data?.items]);
  useLayoutEffect(() => {
    if (!qid) return;
    listRef.current?.querySelector<HTMLElement>(`[data-q="${CSS.escape(qid)}"]`)?.scrollIntoView({ block: 'nearest' });
    // On arrival only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [q.data === undefined]);
  if (q.isPending) return <PageSkeleton page={kind} />;
  if (q.error) return <LoadFailure retry={() => void q.refetch()} />;
  const exam = q.data?.exam ? obj(q.data.exam) : null;
  if (!exam) return <NotFoundPage />;
  const chips = subjectChips(items);
  const shown = subject ? items.filter((i) => i.subjectId === subject) : items;
  const subjectName = subject ? (items.find((i) => i.subjectId === subject)?.subject ?? null) : null;
  const prefix = kind === 'bookmarks' ? 'SAVED' : 'WRONG';
  const href = (over: { subject?: string | null; q?: string | null }) => {
    const sp = new URLSearchParams();
    const s = over.subject !== undefined ? over.subject : subject;
    const qq = over.q !== undefined ? over.q : qid;
    if (s) sp.set('subject', s);
    if (qq) sp.set('q', qq);
    const t = sp.toString();
    return `/review/${kind}${t ? `?${t}` : ''}`;
  };
  const n = shown.length;
  const empty =
    kind === 'bookmarks'
      ? items.length === 0
        ? ['NOTHING SAVED YET', 'Tap the ribbon on any quiz item to keep it close.']
        : ['NO BOOKMARKS IN THIS SUBJECT', 'Switch to another subject — or All — to find what you saved.']
      : items.length === 0
        ? ['NO MISTAKES YET', "Get questions wrong in practice or mock and they'll gather here."]
        : ['NO MISTAKES IN THIS SUBJECT', "Switch to another subject — or All — to see what's still open."];
  return (
    <div className="page review-page" data-skel-page={kind}>
      <header className="review-head">
        <AppLink href="/study" className="crumb">
          <Icon name="back" size={16} />
          Study
        </AppLink>
        <div className="kicker">{kind === 'bookmarks' ? 'BOOKMARKS' : 'MISTAKES'}</div>
        <h1 className="page-title">
          {kind === 'bookmarks' ? (
            <>
              Saved <em>for review</em>.
            </>
          ) : (
            <>
              Your <em>mistakes</em>.
            </>
          )}
        </h1>
      </header>
      <div className="review-columns">
        <div className="review-list">
          {items.length > 0 ? (
            <div className="subject-chips">
              {chips.map((c) => (
                <AppLink key={c.id ?? ''} href={href({ subject: c.id, q: null })} className={c.id === subject ? 'chip on' : 'chip'}>
                  {c.name} <span className="mono">{formatCount(c.count)}</span>
                </AppLink>
              ))}
            </div>
          ) : null}
          {n === 0 ? (
            <div className="empty-note card">
              <div className="kicker">{empty[0]}</div>
              <p>{empty[1]}</p>
            </div>
          ) : (
            <ul className="saved-list" ref={listRef}>
              {shown.slice(0, 300).map((it) => (
                <li key={it.questionId}>
                  <AppLink href={href({ q: it.questionId })} className={it.questionId === qid ? 'saved-row selected' : 'saved-row'} data-q={it.questionId}>
                    <span className="mono age">{now ? ageLabel(prefix, it.at, now.getTime()) : ''}</span>
                    <RichText inline text={it.stem} className="saved-stem" />
                    <span className="help">
                      {it.subject} · {it.topic}
                    </span>
                  </AppLink>
                </li>
              ))}
            </ul>
          )}
          <div className="saved-foot">
            {kind === 'bookmarks' ? (
              <button
                type="button"
                className="btn"
                disabled={starter.busy || n === 0}
                onClick={() => void starter.start({ mode: 'practice', source: 'bookmarks', examId: str(exam.id), subjectId: subject, length: Math.min(n, 200), reveal: 'each' })}
              >
                {starter.busy ? 'Starting…' : `Practice ${formatCount(n)} ${n === 1 ? 'bookmark' : 'bookmarks'}${subjectName ? ` in ${subjectName}` : ''}`}
              </button>
            ) : (
              <AppLink href={`/review/mistakes/setup${subject ? `?subject=${encodeURIComponent(subject)}` : ''}`} className="btn-ghost">
                Compose a review{subjectName ? ` in ${subjectName}` : ''}
              </AppLink>
            )}
          </div>
        </div>
        <div className="review-detail">
          {q.data?.question ? (
            <QuestionPane key={str(obj(q.data.question).id)} kind={kind} reply={q.data} examId={str(exam.id)} now={now ? now.getTime() : null} />
          ) : (
            <div className="empty-note card">
              <div className="kicker">NOTHING PICKED</div>
              <p>{kind === 'bookmarks' ? 'Pick a bookmark to see the question.' : 'Pick a mistake to see the question and why.'}</p>
            </div>
          )}
        </div>
      </div>
      {starter.dialog}
    </div>
  );
}

function QuestionPane({ kind, reply, examId, now }: { kind: 'bookmarks' | 'mistakes'; reply: ReviewReply; examId: string; now: number | null }) {
  const qn = obj(reply.question);
  const exam = obj(reply.exam);
  const sel = obj(reply.selected);
  const [shown, setShown] = useState(kind === 'mistakes');
  const [busy, setBusy] = useState(false);
  const toast = useToast();
  const qc = useQueryClient();
  const starter = useQuizStarter();
  const type = str(qn.type);
  const options = arr(qn.options).map((o) => obj(o));
  const correct = options.filter((o) => o.isCorrect === true).map((o) => str(o.id));
  const strs = (v: unknown) => arr(v).filter((x): x is string => typeof x === 'string');
  const remove = async () => {
    setBusy(true);
    const r = await writeLocal('/api/telv/bookmark', { questionId: str(qn.id), on: false });
    setBusy(false);
    if (!r.ok) {
      if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
      return;
    }
    toast.show('Removed bookmark.');
    void refreshAll(qc);
  };
  const explanation = str(qn.explanation);
  const exImages = strs(qn.explanationImages);
  return (
    <section className="question-pane card" aria-label="Question">
      <div className="question-pane-head">
        <span className="help">
          {str(qn.subject)} · {str(qn.subtopic) || str(qn.topic)}
        </span>
        <span className="mono age">{now !== null && typeof sel.at === 'number' ? ageLabel(kind === 'bookmarks' ? 'SAVED' : 'WRONG', sel.at, now) : ''}</span>
        {kind === 'bookmarks' ? (
          <button type="button" className="icon-btn" aria-label="Remove bookmark" disabled={busy} onClick={() => void remove()}>
            <Icon name="bookmark" size={18} fill />
          </button>
        ) : null}
      </div>
      <QuestionStem stem={str(qn.stem)} images={strs(qn.stemImages)} />
      {isMulti(type) ? <PicksHint type={type} selectCount={typeof qn.selectCount === 'number' ? qn.selectCount : null} keys={correct.length} picks={0} /> : null}
      <div className="options">
        {options.map((o, i) => (
          <OptionRow
            key={str(o.id) || i}
            index={i}
            labelStyle={exam.labelStyle}
            text={str(o.text)}
            images={strs(o.images)}
            state={!shown ? 'idle' : o.isCorrect === true ? 'correct' : 'dim'}
            multi={isMulti(type)}
            disabled
          />
        ))}
      </div>
      {!shown ? (
        <div className="reveal-note">
          <p className="help">The answer and explanation are hidden. Reveal when you are ready.</p>
          <button type="button" className="btn" onClick={() => setShown(true)}>
            Show answer
          </button>
        </div>
      ) : explanation.trim() || exImages.length ? (
        <section className="why">
          <div className="kicker">WHY</div>
          <RichText text={explanation} className="explanation" />
          <ImageStrip urls={exImages} label="Explanation" />
          <HandoutLink handoutId={str(qn.handoutId) || null} subtopic={str(qn.subtopic) || null} />
        </section>
      ) : (
        <HandoutLink handoutId={str(qn.handoutId) || null} subtopic={str(qn.subtopic) || null} />
      )}
      {kind === 'mistakes' ? (
        <button type="button" className="btn-ghost" disabled={starter.busy} onClick={() => void starter.start({ mode: 'mistakes', examId, questionId: str(qn.id), length: 1, reveal: 'each', replace: true })}>
          {starter.busy ? 'Starting…' : 'Re-attempt this question'}
        </button>
      ) : null}
      {starter.dialog}
    </section>
  );
}

const verdictColours: Record<string, string> = { right: 'var(--green)', part: 'var(--gold)', wrong: 'var(--red)', blank: 'var(--ink4)' };

export function SessionReplay() {
  const { id = '' } = useParams();
  if (!ID_RE.test(id)) return <NotFoundPage notFound />;
  return <Replay key={id} id={id} />;
}

function Replay({ id }: { id: string }) {
  const q = useLocalQuery<{ session?: unknown; exam?: unknown; answers?: unknown }>('local/session', { id });
  const [at, setAt] = useState(0);
  const answers = useMemo(() => arr(q.data?.answers).map(readReplayAnswer), [q.data?.answers]);
  const qRef = useRef<HTMLDivElement>(null);
  const cRef = useRef<HTMLDivElement>(null);
  const count = answers.length;
  const move = (d: number) => {
    setAt((i) => Math.min(Math.max(0, i + d), Math.max(0, count - 1)));
    qRef.current?.scrollTo?.({ top: 0 });
    cRef.current?.scrollTo?.({ top: 0 });
    window.scrollTo({ top: 0 });
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.closest('input, textarea') || t.isContentEditable)) return;
      if (e.key === 'ArrowLeft') move(-1);
      else if (e.key === 'ArrowRight') move(1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  if (q.isPending) return <PageSkeleton page="session" />;
  if (q.error) {
    if (q.error instanceof LocalError && q.error.status === 404) return <NotFoundPage notFound />;
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  const session = obj(q.data?.session);
  const labelStyle = obj(q.data?.exam).labelStyle;
  const mode = str(session.mode);
  const subject = str(session.subject);
  const back = `/review/history?id=${encodeURIComponent(id)}`;
  if (count === 0) {
    return (
      <div className="page replay" data-skel-page="session">
        <AppLink href={back} className="icon-btn" aria-label="Leave the review">
          <Icon name="close" size={18} />
        </AppLink>
        <p className="help">This session has no answers to review.</p>
      </div>
    );
  }
  const a = answers[Math.min(at, count - 1)];
  const idx = Math.min(at, count - 1);
  const last = idx === count - 1;
  const multi = isMulti(a.type);
  const labels = a.picks.map((p) => a.options.findIndex((o) => o.id === p)).filter((i) => i >= 0).map((i) => optionLabel(i, labelStyle));
  const verdict = a.key ? (a.verdict === 'blank' ? { words: 'Left blank.', tone: 'bad' as const } : verdictOf(a.key.fullMarks, a.key.earned)) : null;
  const note =
    a.verdict === 'blank'
      ? last
        ? 'You skipped this one. Tap done to leave the review.'
        : 'You skipped this one. Tap next to keep reviewing.'
      : a.verdict === 'right'
        ? last
          ? 'Last question — answered correctly.'
          : 'You answered this correctly.'
        : last
          ? 'Last question — answered incorrectly.'
          : 'You answered this incorrectly.';
  return (
    <div className="page replay" data-skel-page="session">
      <header className="replay-head">
        <AppLink href={back} className="icon-btn" aria-label="Leave the review">
          <Icon name="close" size={18} />
        </AppLink>
        <div className="kicker">
          {modeKicker(mode)} · {(subject || 'All subjects').toUpperCase()} · REVIEW
        </div>
        <span className="mono">
          {String(idx + 1).padStart(2, '0')} / {count}
        </span>
        <span className="help">{a.topic ?? ''}</span>
      </header>
      <div className="replay-ticks" aria-hidden="true">
        {answers.map((x, i) => (
          <span key={i} className={i === idx ? 'tick current' : 'tick'} style={{ background: verdictColours[x.verdict], opacity: i === idx ? 1 : 0.45 }} />
        ))}
      </div>
      <div className="replay-panes">
        <div className="replay-question" ref={qRef}>
          <QuestionStem stem={a.stem} images={a.stemImages} />
          {a.key && verdict ? (
            <VerdictPanel
              verdict={verdict.words}
              tone={verdict.tone}
              scoreLine={multi ? `${a.key.earned} of ${a.key.possible} points` : null}
              explanation={a.explanation}
              explanationImages={a.explanationImages}
            />
          ) : (
            <p className="help">Left blank in a session ended early — its answer stays hidden. Answer it in a drill to see the key.</p>
          )}
        </div>
        <div className="replay-choices" ref={cRef}>
          <div className="kicker">{a.picks.length ? `YOUR ANSWER · ${labels.join(', ')}` : 'NOT ANSWERED'}</div>
          <div className="options">
            {a.options.map((o, i) => {
              const state = replayOptionState(a, o.id);
              return (
                <OptionRow
                  key={o.id || i}
                  index={i}
                  labelStyle={labelStyle}
                  text={o.text}
                  images={o.images}
                  state={state}
                  multi={multi}
                  mark={a.key ? scoreMark(a.type, o.isCorrect, a.picks.includes(o.id)) : null}
                  disabled
                />
              );
            })}
          </div>
          <p className="replay-note">{note}</p>
          <div className="replay-nav">
            {idx > 0 ? (
              <button type="button" className="btn-ghost" onClick={() => move(-1)}>
                Previous
              </button>
            ) : null}
            {last ? (
              <AppLink href={back} className="btn">
                Done reviewing
              </AppLink>
            ) : (
              <button type="button" className="btn" onClick={() => move(1)}>
                Next question
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
