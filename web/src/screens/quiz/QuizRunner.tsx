// Answering a quiz: every pick, flag and move goes to the native side as it happens, so an attempt
// survives a restart. Two layouts: the verdict after each question, or all verdicts at the end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { AlertDialog } from '../../components/study/AlertDialog';
import { ReportDialog } from '../../components/study/ReportDialog';
import {
  AnswerLine,
  AskTutorButton,
  HandoutLink,
  OptionRow,
  PicksHint,
  QuestionStem,
  VerdictPanel,
  type DisplayItem,
} from '../../components/study/StudyDisplay';
import { countdownDuration, isMulti, optionState, scoreMark, timeZone, verdictOf } from '../../components/study/format';
import { saveErrorMessage, writeLocal } from '../../client/local';
import { pageNavigation } from '../../client/navigation';
import { dropQuizDependents } from '../../client/query';
import {
  finishDialogText,
  footerNote,
  isAnswered,
  maxPicks,
  multiScoreLine,
  quizKicker,
  readItem,
  readyToSubmit,
  returnPath,
  togglePick,
  type QuizView,
} from './quizModel';

type DialogKind = null | 'report' | 'finish' | 'leave' | 'moved' | 'timeup';

const clampIndex = (i: number, n: number) => Math.max(0, Math.min(Math.max(0, n - 1), Math.floor(i)));
const two = (n: number) => String(n).padStart(2, '0');

export function MovedDialog({ back }: { back: string }) {
  return (
    <AlertDialog
      title="Continued on another device"
      text="You picked this quiz up on another device, so it can't take answers here. Carry on there, or start a new one from Study."
      action={(ref) => (
        <button type="button" className="btn" ref={ref} onClick={() => pageNavigation.load(back)}>
          Back to Study
        </button>
      )}
    />
  );
}

function useRemaining(deadline: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (deadline == null) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [deadline]);
  return deadline == null ? null : Math.max(0, deadline - now);
}

export function QuizRunner({ view, onFinished }: { view: QuizView; onFinished: (reply: unknown) => void }) {
  const toast = useToast();
  const qc = useQueryClient();
  const id = view.id;
  const labelStyle = view.exam.labelStyle;
  const back = returnPath(view);
  const [items, setItems] = useState<DisplayItem[]>(view.items);
  const count = items.length;
  const [current, setCurrent] = useState(() => clampIndex(view.currentIndex, view.items.length));
  const [picks, setPicks] = useState<string[][]>(() => view.items.map((it) => it.picks));
  const [flagged, setFlagged] = useState<Set<number>>(() => new Set(view.flagged));
  const [bookmarked, setBookmarked] = useState<Set<string>>(() => new Set(view.bookmarked));
  const [busy, setBusy] = useState(false);
  const [reportBusy, setReportBusy] = useState(false);
  const [dialog, setDialog] = useState<DialogKind>(view.moved ? 'moved' : null);
  const [reported, setReported] = useState<Set<string>>(() => new Set());
  const [deadline] = useState<number | null>(() => (view.remainingMs == null ? null : Date.now() + Math.max(0, view.remainingMs)));
  const remaining = useRemaining(deadline);
  const endLayout = view.reveal === 'end';
  const item = items[current];
  const itemPicks = picks[current] ?? [];

  const answered = items.reduce((n, it, i) => n + (isAnswered(it, picks[i] ?? []) ? 1 : 0), 0);
  const blank = count - answered;

  const dialogRef = useRef(dialog);
  dialogRef.current = dialog;

  useEffect(() => {
    if (remaining === 0 && dialogRef.current !== 'timeup' && dialogRef.current !== 'moved') setDialog('timeup');
  }, [remaining]);

  const answerFailed = useCallback(
    (error: string) => {
      if (error === 'time_up') setDialog('timeup');
      else if (error === 'moved') setDialog('moved');
      else if (error === 'not_found') pageNavigation.load(window.location.pathname + window.location.search);
      else if (error !== 'signed_out') toast.show(saveErrorMessage(error), 'bad');
    },
    [toast],
  );

  const sendAnswer = useCallback(
    async (body: Record<string, unknown>) => {
      const r = await writeLocal<{ item?: unknown }>('/api/telv/quiz/answer', { id, ...body });
      if (r.ok) dropQuizDependents(qc);
      else answerFailed(r.error);
      return r;
    },
    [id, answerFailed, qc],
  );

  const moveTo = (i: number) => {
    const next = clampIndex(i, count);
    if (next === current) return;
    setCurrent(next);
    void writeLocal('/api/telv/quiz/answer', { id, index: next, current: next }).then((r) => r.ok && dropQuizDependents(qc));
  };

  const pick = (optionId: string) => {
    if (!item || item.revealed || busy || dialog === 'moved') return;
    const next = togglePick(item, itemPicks, optionId);
    if (next === itemPicks) return;
    setPicks((all) => all.map((p, i) => (i === current ? next : p)));
    if (endLayout) void sendAnswer({ index: current, picks: next });
  };

  const clear = () => {
    if (!item || item.revealed || busy || itemPicks.length === 0) return;
    setPicks((all) => all.map((p, i) => (i === current ? [] : p)));
    if (endLayout) void sendAnswer({ index: current, picks: [] });
  };

  const submit = async () => {
    if (!item || item.revealed || busy || !readyToSubmit(item, itemPicks)) return;
    const index = current;
    setBusy(true);
    const r = await sendAnswer({ index, picks: itemPicks, submit: true });
    setBusy(false);
    if (r.ok && r.data.item != null && typeof r.data.item === 'object') {
      const revealed = readItem(r.data.item, index);
      setItems((all) => all.map((it, i) => (i === index ? revealed : it)));
      setPicks((all) => all.map((p, i) => (i === index ? revealed.picks : p)));
    }
  };

  const toggleFlag = () => {
    const on = !flagged.has(current);
    setFlagged((s) => {
      const n = new Set(s);
      if (on) n.add(current);
      else n.delete(current);
      return n;
    });
    void sendAnswer({ index: current, flagged: on });
  };

  const toggleBookmark = async () => {
    if (!item) return;
    const qid = item.id;
    const on = !bookmarked.has(qid);
    const set = (value: boolean) =>
      setBookmarked((s) => {
        const n = new Set(s);
        if (value) n.add(qid);
        else n.delete(qid);
        return n;
      });
    set(on);
    const r = await writeLocal('/api/telv/bookmark', { questionId: qid, on });
    if (r.ok) {
      toast.show(on ? 'Bookmarked.' : 'Bookmark removed.');
    } else {
      set(!on);
      if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
    }
  };

  const sendReport = async (reason: string, comment: string) => {
    if (!item) return;
    const qid = item.id;
    const body: Record<string, unknown> = {
      questionId: qid,
      examId: view.exam.id,
      contentVersion: view.contentVersion,
      reason,
      comment,
      selectedOptionIds: itemPicks,
    };
    if (item.key) body.wasCorrect = item.key.fullMarks;
    setReportBusy(true);
    const r = await writeLocal<{ queued?: unknown }>('/api/telv/report', body);
    setReportBusy(false);
    setDialog((d) => (d === 'report' ? null : d));
    if (r.ok) {
      setReported((s) => new Set(s).add(qid));
      toast.show(r.data.queued === true ? "Report saved. It's sent when you're back online." : 'Report sent. Thank you.');
    } else if (r.status === 429) {
      toast.show("You've sent a lot of reports today. Try again tomorrow.", 'bad');
    } else if (r.error !== 'signed_out') {
      toast.show(saveErrorMessage(r.error), 'bad');
    }
  };

  const finishing = useRef(false);
  const finish = async () => {
    if (finishing.current) return;
    finishing.current = true;
    setBusy(true);
    const tz = timeZone();
    const r = await writeLocal('/api/telv/quiz/finish', tz ? { id, tz } : { id });
    finishing.current = false;
    setBusy(false);
    if (r.ok) {
      window.scrollTo(0, 0);
      onFinished(r.data);
      return;
    }
    if (r.error === 'moved') {
      setDialog('moved');
      return;
    }
    setDialog((d) => (d === 'finish' || d === 'timeup' ? null : d));
    if (r.error === 'not_found') toast.show('This quiz is no longer available.', 'bad');
    else if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
  };

  const finishOrAsk = () => {
    if (blank === 0) void finish();
    else setDialog('finish');
  };

  // Keys: digits pick, Enter submits or moves on (reveal each only).
  const keyState = useRef({ dialog, item, itemPicks, current, count, endLayout, pick, submit, moveTo });
  keyState.current = { dialog, item, itemPicks, current, count, endLayout, pick, submit, moveTo };
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      const s = keyState.current;
      if (s.dialog || e.metaKey || e.ctrlKey || e.altKey || !s.item) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      if (/^[1-9]$/.test(e.key)) {
        const n = Number(e.key);
        if (n <= s.item.options.length) {
          e.preventDefault();
          s.pick(s.item.options[n - 1].id);
        }
        return;
      }
      if (e.key === 'Enter' && !s.endLayout && !(t && t.tagName === 'BUTTON')) {
        if (!s.item.revealed) {
          e.preventDefault();
          void s.submit();
        } else if (s.current < s.count - 1) {
          e.preventDefault();
          s.moveTo(s.current + 1);
        }
      }
    }
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const nextRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // Without scrolling: on a narrow window the revealed question and its verdict stay in view.
    if (item?.revealed && current < count - 1) nextRef.current?.focus({ preventScroll: true });
  }, [item?.revealed, current, count]);

  const finishText = finishDialogText(blank, view.mode);
  const place = item ? item.subtopic || item.topic || '' : '';
  const isFlagged = flagged.has(current);
  const isBookmarked = item ? bookmarked.has(item.id) : false;
  const isReported = item ? reported.has(item.id) : false;

  const timer =
    remaining == null ? null : (
      <span
        className={remaining <= 60_000 ? 'quiz-timer urgent' : 'quiz-timer'}
        role="timer"
        aria-label={`${Math.floor(Math.ceil(remaining / 1000) / 60)} minutes left`}
      >
        <Icon name="timer" size={16} />
        {countdownDuration(remaining)}
      </span>
    );

  const tools = item ? (
    <div className="quiz-tools">
      <button type="button" className={isFlagged ? 'tool on' : 'tool'} aria-pressed={isFlagged} onClick={toggleFlag}>
        <Icon name="flag" size={16} fill={isFlagged} />
        {isFlagged ? 'Flagged' : 'Flag'}
      </button>
      <button type="button" className={isBookmarked ? 'tool on' : 'tool'} aria-pressed={isBookmarked} onClick={() => void toggleBookmark()}>
        <Icon name="bookmark" size={16} fill={isBookmarked} />
        {isBookmarked ? 'Bookmarked' : 'Bookmark'}
      </button>
      <button
        type="button"
        className="tool"
        aria-label={isReported ? 'Reported' : 'Report this question'}
        disabled={isReported}
        onClick={() => setDialog('report')}
      >
        <Icon name="report" size={16} />
        {isReported ? 'Reported' : 'Report'}
      </button>
    </div>
  ) : null;

  const header = (
    <header className="quiz-head">
      {endLayout ? (
        <button type="button" className="icon-btn quiz-close" aria-label="Leave this quiz" onClick={() => setDialog('leave')}>
          <Icon name="close" />
        </button>
      ) : (
        <AppLink href={back} className="icon-btn quiz-close" aria-label="Leave this drill (it stays saved)">
          <Icon name="close" />
        </AppLink>
      )}
      <div className="quiz-head-text">
        <div className="kicker">{quizKicker(view)}</div>
        <div className="quiz-pos">
          <span className="mono">
            {two(current + 1)} / {count}
          </span>
          {place ? <span className="quiz-place">{place}</span> : null}
          {flagged.size > 0 ? <span className="quiz-flags">{flagged.size} flagged</span> : null}
        </div>
      </div>
      {timer}
      {tools}
    </header>
  );

  const multi = item ? isMulti(item.type) : false;
  const limit = item ? maxPicks(item) : 0;
  const options = item
    ? item.options.map((o, i) => {
        const key = item.revealed && item.key ? item.key : null;
        const picked = itemPicks.includes(o.id);
        const st = optionState(o.id, itemPicks, key ? key.correctIds : null, item.type);
        const mark = key ? scoreMark(item.type, key.correctIds.includes(o.id), picked) : null;
        const full = multi && !picked && itemPicks.length >= limit;
        return (
          <OptionRow
            key={o.id || i}
            index={i}
            labelStyle={labelStyle}
            text={o.text}
            images={o.images}
            state={st}
            multi={multi}
            mark={mark}
            disabled={item.revealed || (endLayout && full)}
            onClick={() => pick(o.id)}
          />
        );
      })
    : null;

  let body;
  if (!item) {
    body = <p className="help">This quiz has no questions.</p>;
  } else if (endLayout) {
    body = (
      <div className="quiz-end">
        <main className="quiz-main">
          <QuestionStem stem={item.stem} images={item.stemImages} />
          <PicksHint type={item.type} selectCount={item.selectCount} keys={limit} picks={itemPicks.length} />
          <div className="opts" role={multi ? 'group' : 'radiogroup'} aria-label="Options">
            {options}
          </div>
          {itemPicks.length > 0 ? (
            <button type="button" className="link-btn" onClick={clear}>
              Clear my answer
            </button>
          ) : null}
          <footer className="quiz-foot">
            <button type="button" className="btn-ghost" disabled={current === 0} onClick={() => moveTo(current - 1)}>
              Previous
            </button>
            <span className="help">
              {blank} blank · {flagged.size} flagged
            </span>
            {current < count - 1 ? (
              <button type="button" className="btn" onClick={() => moveTo(current + 1)}>
                Next
              </button>
            ) : (
              <button type="button" className="btn" onClick={() => setDialog('finish')}>
                Review &amp; submit
              </button>
            )}
          </footer>
        </main>
        <aside className="quiz-rail" aria-label="Review and submit">
          <div className="kicker">REVIEW &amp; SUBMIT</div>
          <div className="rail-counts">
            <div>
              <b>{answered}</b>
              <span className="kicker">ANSWERED</span>
            </div>
            <div>
              <b>{blank}</b>
              <span className="kicker">BLANK</span>
            </div>
            <div>
              <b>{flagged.size}</b>
              <span className="kicker">FLAGGED</span>
            </div>
          </div>
          <div className="rail-grid">
            {items.map((it, i) => {
              const a = isAnswered(it, picks[i] ?? []);
              const f = flagged.has(i);
              const cls = ['cell', a ? 'answered' : '', f ? 'flagged' : '', i === current ? 'current' : ''].filter(Boolean).join(' ');
              return (
                <button
                  key={i}
                  type="button"
                  className={cls}
                  aria-current={i === current ? 'step' : undefined}
                  aria-label={`Question ${i + 1}, ${a ? 'answered' : 'blank'}${f ? ', flagged' : ''}`}
                  onClick={() => moveTo(i)}
                >
                  {i + 1}
                </button>
              );
            })}
          </div>
          <button type="button" className="btn rail-submit" onClick={() => setDialog('finish')}>
            {blank > 0 ? `Submit · ${blank} blank` : view.mode === 'mock' ? 'Submit exam' : 'Submit'}
          </button>
        </aside>
      </div>
    );
  } else {
    const key = item.revealed ? item.key : null;
    const verdict = key ? verdictOf(key.fullMarks, key.earned) : null;
    const last = current === count - 1;
    body = (
      <div className="quiz-each">
        <div className={count > 60 ? 'ticks dense' : 'ticks'} aria-hidden="true">
          {items.map((it, i) => {
            let cls = 'tick';
            if (it.revealed && it.key) cls += it.key.fullMarks ? ' good' : it.key.earned > 0 ? ' mid' : ' bad';
            else if (i === current) cls += ' current';
            if (flagged.has(i)) cls += ' flagged';
            return <span key={i} className={cls} />;
          })}
        </div>
        <div className="quiz-panes">
          <section className="quiz-question">
            <QuestionStem stem={item.stem} images={item.stemImages} />
            {key && verdict ? (
              <VerdictPanel
                verdict={verdict.words}
                tone={verdict.tone}
                answer={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
                scoreLine={multiScoreLine(item)}
                explanation={key.explanation}
                explanationImages={key.explanationImages}
                extra={
                  <>
                    <HandoutLink handoutId={key.handoutId} subtopic={item.subtopic} />
                    {view.guided ? null : <AskTutorButton ask={{ source: 'quiz', quizId: id, index: current }} />}
                  </>
                }
              />
            ) : null}
          </section>
          <section className="quiz-choices">
            {multi ? (
              <PicksHint type={item.type} selectCount={item.selectCount} keys={limit} picks={itemPicks.length} />
            ) : (
              <div className="kicker">PICK ONE</div>
            )}
            <div className="opts" role={multi ? 'group' : 'radiogroup'} aria-label="Options">
              {options}
            </div>
            <footer className="quiz-foot">
              <p className="help foot-note">{footerNote(item, itemPicks, labelStyle)}</p>
              <div className="foot-actions">
                {current > 0 ? (
                  <button type="button" className="btn-ghost" onClick={() => moveTo(current - 1)}>
                    Previous
                  </button>
                ) : null}
                {!item.revealed ? (
                  <button type="button" className="btn" disabled={busy || !readyToSubmit(item, itemPicks)} onClick={() => void submit()}>
                    {busy ? 'Checking…' : 'Submit answer'}
                  </button>
                ) : !last ? (
                  <button type="button" className="btn" ref={nextRef} onClick={() => moveTo(current + 1)}>
                    Next question
                  </button>
                ) : (
                  <button type="button" className="btn" disabled={busy} onClick={finishOrAsk}>
                    {busy ? 'Finishing…' : 'Finish · See verdict'}
                  </button>
                )}
              </div>
            </footer>
          </section>
        </div>
      </div>
    );
  }

  return (
    <div className={endLayout ? 'quiz-page quiz-layout-end' : 'quiz-page quiz-layout-each'} data-skel-page={endLayout ? undefined : 'quiz'}>
      {header}
      {body}
      {dialog === 'finish' ? (
        <ConfirmDialog
          title={finishText.title}
          message={finishText.message}
          confirmLabel="Submit"
          busy={busy}
          onConfirm={() => void finish()}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'leave' ? (
        <ConfirmDialog
          title="Leave this quiz?"
          message={
            view.remainingMs != null
              ? 'Your answers are saved and you can resume from Study — but the timer keeps running.'
              : 'Your answers are saved. Resume it any time from Study.'
          }
          confirmLabel="Leave"
          onConfirm={() => pageNavigation.load(back)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'moved' ? <MovedDialog back={back} /> : null}
      {dialog === 'timeup' ? (
        <AlertDialog
          title="Time's up"
          text="The exam is over. Your answers so far are submitted as they stand."
          action={(ref) => (
            <button type="button" className="btn" ref={ref} disabled={busy} onClick={() => void finish()}>
              {busy ? 'Submitting…' : 'See verdict'}
            </button>
          )}
        />
      ) : null}
      {dialog === 'report' ? <ReportDialog busy={reportBusy} onSubmit={(r, d) => void sendReport(r, d)} onClose={() => setDialog(null)} /> : null}
    </div>
  );
}

