// "/test/:id": one practice test of the library, taken in the page. Options are shuffled per visit,
// answers are checked in the page, and only the finished run goes to the native side, which scores
// it, counts the attempt and keeps the best score. Leaving discards the run.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { useToast } from '../../app/Toast';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { AnswerLine, OptionRow, PicksHint, QuestionStem, VerdictPanel, type DisplayOption } from '../../components/study/StudyDisplay';
import { countdownDuration, formatCount, optionLabel, optionState, plural, scoreMark, verdictOf } from '../../components/study/format';
import { LocalError, useLocalQuery, writeLocal } from '../../client/local';
import { pageNavigation } from '../../client/navigation';
import { libraryErrorText, validId, type TestDetailData } from '../library/libraryModel';
import { useScreensStale } from '../library/libraryOps';
import { testPercent } from '../library/libraryModel';
import {
  defaultMockMinutes,
  localPoints,
  markedCorrect,
  maxPicks,
  MOCK_MINUTES,
  pickOption,
  readFinish,
  readTestScreen,
  shuffledOrder,
  type FinishResult,
  type TestScreen,
} from './testModel';

export function TestPage() {
  const { id = '' } = useParams();
  const valid = validId(id);
  const q = useLocalQuery<unknown>('local/library/test', { id }, { enabled: valid });
  // The first good reply is the test of this visit; a later read does not replace it.
  const [screen, setScreen] = useState<TestScreen | null>(null);
  const parsed = useMemo(() => (q.data === undefined ? null : readTestScreen(q.data)), [q.data]);
  useEffect(() => {
    if (!screen && parsed) setScreen(parsed);
  }, [screen, parsed]);
  if (!valid) return <NotFoundPage notFound />;
  const current = screen ?? parsed;
  if (current) {
    if (current.detail.items.length === 0) return <NotFoundPage notFound />;
    return <TestRunner screen={current} />;
  }
  if (q.isError) {
    if (q.error instanceof LocalError && q.error.status === 404) return <NotFoundPage notFound />;
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  if (q.isSuccess) return <NotFoundPage notFound />;
  return <PageSkeleton page="test" />;
}

type Phase = 'setup' | 'run' | 'done';
type Dialog = null | 'finish' | 'leave';

const two = (n: number) => String(n).padStart(2, '0');

function useRemaining(deadline: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (deadline == null) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [deadline]);
  return deadline == null ? null : Math.max(0, deadline - now);
}

const urlsOf = (name: string | null, images: Record<string, string>) =>
  name && Object.prototype.hasOwnProperty.call(images, name) ? [images[name]] : [];

function MockSetup({ detail, minutes, setMinutes, onBegin }: { detail: TestDetailData; minutes: number; setMinutes: (m: number) => void; onBegin: () => void }) {
  const n = detail.items.length;
  return (
    <div className="page test-setup" data-skel-page="test">
      <div className="kicker">
        MOCK EXAM · {formatCount(n)} {plural(n, 'QUESTION', 'QUESTIONS')}
      </div>
      <h1 className="page-title">{detail.test.title || 'Untitled'}</h1>
      <div className="card test-setup-card">
        <label className="lib-field-label" htmlFor="mock-duration">
          Duration
        </label>
        <div className="test-duration">
          <input
            id="mock-duration"
            type="range"
            className="goal-range"
            min={MOCK_MINUTES.min}
            max={MOCK_MINUTES.max}
            step={MOCK_MINUTES.step}
            value={minutes}
            onChange={(e) => setMinutes(Number(e.target.value))}
          />
          <span className="test-duration-value">{minutes} min</span>
        </div>
        <p className="help">No feedback until you submit. When time runs out, your answers are submitted as they stand.</p>
      </div>
      <div className="detail-actions">
        <button type="button" className="btn" onClick={onBegin}>
          Begin exam
        </button>
        <AppLink href={`/library?shelf=tests&sel=${encodeURIComponent(detail.test.id)}`} className="btn-ghost">
          Cancel
        </AppLink>
      </div>
    </div>
  );
}

export function TestRunner({ screen }: { screen: TestScreen }) {
  const { detail, passingPercent } = screen;
  const { test, items, images, labelStyle } = detail;
  const toast = useToast();
  const navigate = useNavigate();
  const screensStale = useScreensStale();
  const mock = test.testType === 'mock_exam';
  const count = items.length;
  const back = `/library?shelf=tests&sel=${encodeURIComponent(test.id)}`;
  const [orders] = useState(() => items.map((q) => shuffledOrder(q.options.length)));
  const [phase, setPhase] = useState<Phase>(mock ? 'setup' : 'run');
  const [current, setCurrent] = useState(0);
  const [picks, setPicks] = useState<number[][]>(() => items.map(() => []));
  const [revealed, setRevealed] = useState<boolean[]>(() => items.map(() => false));
  const [flagged, setFlagged] = useState<Set<number>>(() => new Set());
  const [minutes, setMinutes] = useState(() => defaultMockMinutes(count));
  const [deadline, setDeadline] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [result, setResult] = useState<FinishResult | null>(null);
  const finishing = useRef(false);
  const sent = useRef(false);
  const remaining = useRemaining(phase === 'run' ? deadline : null);

  const finish = useCallback(async () => {
    if (finishing.current || sent.current) return;
    finishing.current = true;
    setBusy(true);
    const r = await writeLocal('/api/telv/library/test-finish', {
      id: test.id,
      version: detail.version,
      picks: picks.map((p) => (p.length > 0 ? p : null)),
    });
    finishing.current = false;
    setBusy(false);
    if (!r.ok) {
      setDialog(null);
      if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
      return;
    }
    sent.current = true;
    screensStale();
    setDialog(null);
    setResult(readFinish(r.data));
    setRevealed(items.map(() => true));
    setPhase('done');
    setCurrent(0);
    window.scrollTo(0, 0);
  }, [test.id, detail.version, picks, items, toast, screensStale]);

  // A running mock submits itself when its time is up, once.
  const timedOut = useRef(false);
  const finishRef = useRef(finish);
  finishRef.current = finish;
  useEffect(() => {
    if (remaining === 0 && phase === 'run' && !timedOut.current) {
      timedOut.current = true;
      void finishRef.current();
    }
  }, [remaining, phase]);

  const q = items[current];
  const order = orders[current] ?? [];
  const qPicks = picks[current] ?? [];
  const isRevealed = revealed[current] === true;
  const multi = q.type !== 'single';
  const limit = maxPicks(q);
  const running = phase === 'run';
  const blank = picks.filter((p) => p.length === 0).length;
  const last = current === count - 1;

  const pick = (stored: number) => {
    if (!running || isRevealed || busy) return;
    const next = pickOption(q, qPicks, stored);
    if (next === qPicks) return;
    setPicks((all) => all.map((p, i) => (i === current ? next : p)));
  };
  const moveTo = (i: number) => setCurrent(Math.max(0, Math.min(count - 1, i)));
  const check = () => {
    if (qPicks.length === 0) return;
    setRevealed((all) => all.map((r, i) => (i === current ? true : r)));
  };
  const finishOrAsk = () => {
    if (mock || blank > 0) setDialog('finish');
    else void finish();
  };

  // Keys: digits pick the option at that display position; Enter checks a quiz answer.
  const keys = useRef({ pick, order, check, dialog, running, mock, isRevealed });
  keys.current = { pick, order, check, dialog, running, mock, isRevealed };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keys.current;
      if (s.dialog || !s.running || e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      if (/^[1-9]$/.test(e.key)) {
        const at = Number(e.key) - 1;
        if (at < s.order.length) {
          e.preventDefault();
          s.pick(s.order[at]);
        }
      } else if (e.key === 'Enter' && !s.mock && !s.isRevealed && !(t && (t.tagName === 'BUTTON' || t.tagName === 'A'))) {
        e.preventDefault();
        s.check();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  if (phase === 'setup') {
    return (
      <MockSetup
        detail={detail}
        minutes={minutes}
        setMinutes={setMinutes}
        onBegin={() => {
          setDeadline(Date.now() + minutes * 60_000);
          setPhase('run');
        }}
      />
    );
  }

  const displayOptions: DisplayOption[] = order.map((stored) => ({ id: String(stored), text: q.options[stored]?.text ?? '', images: urlsOf(q.options[stored]?.image ?? null, images) }));
  const marked = markedCorrect(q).map(String);
  const points = localPoints(q, qPicks);
  const pickIds = qPicks.map(String);
  const verdict = verdictOf(points.full, points.earned);
  const percent = result ? testPercent(result.earned, result.possible) : 0;
  const passed = percent >= passingPercent;

  let mainButton;
  if (running && !mock && !isRevealed) {
    mainButton = (
      <button type="button" className="btn" disabled={qPicks.length === 0} onClick={check}>
        Check answer
      </button>
    );
  } else if (!last) {
    mainButton = (
      <button type="button" className="btn" onClick={() => moveTo(current + 1)}>
        Next question
      </button>
    );
  } else if (running) {
    mainButton = (
      <button type="button" className="btn" disabled={busy} onClick={finishOrAsk}>
        {busy ? 'Finishing…' : mock ? 'Review & submit' : 'Finish · See score'}
      </button>
    );
  } else {
    mainButton = null;
  }

  let note: string | null = null;
  if (running && mock) note = `${blank} blank · ${flagged.size} flagged`;
  else if (running && !isRevealed) {
    if (qPicks.length === 0) note = 'Pick your answer.';
    else if (multi) note = `${qPicks.length} picked. Check to see the answers.`;
    else note = `You picked Option ${optionLabel(Math.max(0, order.indexOf(qPicks[0])), labelStyle)}.`;
  }

  const timer =
    running && mock && remaining != null ? (
      <span className={remaining <= 60_000 ? 'quiz-timer urgent' : 'quiz-timer'} role="timer" aria-label={`${Math.floor(Math.ceil(remaining / 1000) / 60)} minutes left`}>
        <Icon name="timer" size={16} />
        {countdownDuration(remaining)}
      </span>
    ) : null;

  return (
    <div className="quiz-page test-page" data-skel-page="test">
      <header className="quiz-head">
        {running ? (
          <button type="button" className="icon-btn quiz-close" aria-label="Leave this test" onClick={() => setDialog('leave')}>
            <Icon name="close" />
          </button>
        ) : (
          <AppLink href={back} className="icon-btn quiz-close" aria-label="Back to the Library">
            <Icon name="close" />
          </AppLink>
        )}
        <div className="quiz-head-text">
          <div className="kicker">LIBRARY · {test.subjectName.toUpperCase()}</div>
          <div className="quiz-pos">
            <span className="mono">
              {two(current + 1)} / {count}
            </span>
            <span className="quiz-place">{test.title}</span>
          </div>
        </div>
        {timer}
        {running && mock ? (
          <div className="quiz-tools">
            <button
              type="button"
              className={flagged.has(current) ? 'tool on' : 'tool'}
              aria-pressed={flagged.has(current)}
              onClick={() =>
                setFlagged((s) => {
                  const n = new Set(s);
                  if (n.has(current)) n.delete(current);
                  else n.add(current);
                  return n;
                })
              }
            >
              <Icon name="flag" size={16} fill={flagged.has(current)} />
              {flagged.has(current) ? 'Flagged' : 'Flag'}
            </button>
          </div>
        ) : null}
      </header>

      {result ? (
        <section className={passed ? 'test-result passed' : 'test-result'} aria-label="Result">
          <div className="test-result-copy">
            <div className="kicker">{passed ? 'PASSED' : 'ONWARD'}</div>
            <h1 className="verdict-heading">{passed ? 'You passed.' : 'Almost. Not yet.'}</h1>
            <p className="verdict-line">
              {formatCount(result.earned)} of {formatCount(result.possible)} points · {formatCount(result.correct)} fully right · {formatCount(result.answered)}/
              {formatCount(count)} answered · passing line {passingPercent}%
            </p>
          </div>
          <div className="test-result-figures">
            <div className="figure">
              <span className="kicker">SCORE</span>
              <span className="figure-value">{percent}%</span>
            </div>
            <div className="figure">
              <span className="kicker">BEST</span>
              <span className="figure-value">
                {formatCount(result.bestCorrect)}/{formatCount(result.possible)}
              </span>
            </div>
          </div>
          <div className="detail-actions">
            <button type="button" className="btn" onClick={() => pageNavigation.load(`/test/${encodeURIComponent(test.id)}`)}>
              Retake
            </button>
            <AppLink href={back} className="btn-ghost">
              Back to Library
            </AppLink>
          </div>
        </section>
      ) : null}

      <div className={count > 60 ? 'ticks dense' : 'ticks'} aria-hidden="true">
        {items.map((item, i) => {
          let cls = 'tick';
          if (revealed[i]) {
            const p = localPoints(item, picks[i] ?? []);
            cls += p.full ? ' good' : p.earned > 0 ? ' mid' : ' bad';
          } else if (mock && (picks[i]?.length ?? 0) > 0) cls += ' picked';
          else if (i === current) cls += ' current';
          if (flagged.has(i)) cls += ' flagged';
          return <span key={i} className={cls} />;
        })}
      </div>

      <div className="quiz-panes">
        <section className="quiz-question">
          <QuestionStem stem={q.stem} images={urlsOf(q.stemImage, images)} />
          {isRevealed ? (
            <VerdictPanel
              verdict={qPicks.length === 0 ? 'Left blank.' : verdict.words}
              tone={qPicks.length === 0 ? 'bad' : verdict.tone}
              answer={<AnswerLine options={displayOptions} correctIds={marked} labelStyle={labelStyle} />}
              scoreLine={multi ? `${points.earned} of ${points.possible} points` : null}
              explanation={q.explanation}
              explanationImages={urlsOf(q.explanationImage, images)}
            />
          ) : null}
        </section>
        <section className="quiz-choices">
          {multi ? <PicksHint type={q.type} selectCount={q.selectN} keys={marked.length} picks={qPicks.length} /> : <div className="kicker">PICK ONE</div>}
          <div className="opts" role={multi ? 'group' : 'radiogroup'} aria-label="Options">
            {displayOptions.map((o, i) => {
              const stored = order[i];
              const picked = qPicks.includes(stored);
              const state = optionState(o.id, pickIds, isRevealed ? marked : null, q.type);
              const mark = isRevealed ? scoreMark(q.type, marked.includes(o.id), picked) : null;
              const full = multi && !picked && qPicks.length >= limit;
              return (
                <OptionRow
                  key={o.id}
                  index={i}
                  labelStyle={labelStyle}
                  text={o.text}
                  images={o.images}
                  state={state}
                  multi={multi}
                  mark={mark}
                  disabled={!running || isRevealed || full}
                  onClick={() => pick(stored)}
                />
              );
            })}
          </div>
          <footer className="quiz-foot">
            {note ? <p className="help foot-note">{note}</p> : null}
            <div className="foot-actions">
              {current > 0 ? (
                <button type="button" className="btn-ghost" onClick={() => moveTo(current - 1)}>
                  Previous
                </button>
              ) : null}
              {mainButton}
            </div>
            {running && !last ? (
              <button type="button" className="link-btn" onClick={() => setDialog('finish')}>
                {mock ? 'Submit now' : 'End the test now'}
              </button>
            ) : null}
          </footer>
        </section>
      </div>

      {dialog === 'finish' ? (
        <ConfirmDialog
          title={blank === 0 ? 'Submit your answers?' : `Submit with ${blank} blank?`}
          message={
            blank === 0
              ? 'That ends this run and scores it.'
              : `You have ${blank} ${plural(blank, 'question', 'questions')} still blank. They score zero.`
          }
          confirmLabel="Submit"
          busy={busy}
          onConfirm={() => void finish()}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'leave' ? (
        <ConfirmDialog
          title="Leave this test?"
          message="This run isn't saved — you'll start fresh next time."
          confirmLabel="Leave"
          onConfirm={() => navigate(back)}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
