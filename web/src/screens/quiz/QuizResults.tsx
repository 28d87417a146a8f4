// The verdict of a finished quiz: the seal, the session record, every question and every topic.
import { useState } from 'react';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { RichText } from '../../components/RichText';
import { AskTutorButton, HandoutLink, OptionRow, QuestionStem, VerdictPanel, AnswerLine, type DisplayItem } from '../../components/study/StudyDisplay';
import { isMulti, modeLabel, optionLabel, optionState, plural, resultDuration, scoreMark, verdictOf } from '../../components/study/format';
import { questionVerdict, quizKicker, resultsMainAction, resultTitle, returnPath, scorePercent, type QuestionVerdict, type QuizView } from './quizModel';

type Filter = 'all' | 'wrong' | 'right';

function ReviewRow({ item, n, open, onToggle, view }: { item: DisplayItem; n: number; open: boolean; onToggle: () => void; view: QuizView }) {
  const v = questionVerdict(item);
  const key = item.key;
  const labelStyle = view.exam.labelStyle;
  const verdict = v === 'blank' ? { words: 'Left blank.', tone: 'bad' as const } : key ? verdictOf(key.fullMarks, key.earned) : { words: 'Not quite.', tone: 'bad' as const };
  const multi = isMulti(item.type);
  const yourLabels = item.options
    .map((o, i) => (item.picks.includes(o.id) ? optionLabel(i, labelStyle) : null))
    .filter((x): x is string => x != null);
  return (
    <li className={`review-row v-${v}${open ? ' open' : ''}`} id={`q-row-${n}`}>
      <button type="button" className="review-row-head" aria-expanded={open} onClick={onToggle}>
        <span className={`badge v-${v}`}>{n}</span>
        {open ? null : (
          <span className="review-row-stem">
            <RichText inline text={item.stem} />
          </span>
        )}
        <span className="review-row-place">{item.subtopic || item.topic || ''}</span>
        <span className={`tag v-${v}`}>{v === 'part' ? 'PARTIAL' : v.toUpperCase()}</span>
        <Icon name={open ? 'up' : 'chevron'} size={16} />
      </button>
      {open ? (
        <div className="review-row-body">
          {!key ? (
            <p className="help">Left blank in a quiz ended early — its answer stays hidden. Answer it in a drill to see the key.</p>
          ) : (
            <>
              <QuestionStem stem={item.stem} images={item.stemImages} />
              <div className="opts">
                {item.options.map((o, i) => (
                  <OptionRow
                    key={o.id || i}
                    index={i}
                    labelStyle={labelStyle}
                    text={o.text}
                    images={o.images}
                    state={optionState(o.id, item.picks, key.correctIds, item.type)}
                    multi={multi}
                    mark={scoreMark(item.type, key.correctIds.includes(o.id), item.picks.includes(o.id))}
                    disabled
                  />
                ))}
              </div>
              <VerdictPanel
                verdict={verdict.words}
                tone={verdict.tone}
                answer={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
                scoreLine={multi ? `${key.earned} of ${key.possible} points` : null}
                explanation={key.explanation}
                explanationImages={key.explanationImages}
                extra={
                  <>
                    <HandoutLink handoutId={key.handoutId} subtopic={item.subtopic} />
                    {view.guided ? null : <AskTutorButton ask={{ source: 'quiz', quizId: view.id, index: item.index }} />}
                  </>
                }
              />
              {yourLabels.length > 0 && !key.fullMarks ? <p className="your-answer">Your answer: {yourLabels.join(', ')}</p> : null}
            </>
          )}
        </div>
      ) : null}
    </li>
  );
}

export function QuizResults({ view }: { view: QuizView }) {
  const r = view.result!;
  const items = view.items;
  const total = items.length;
  const verdicts: QuestionVerdict[] = items.map(questionVerdict);
  const wrong = verdicts.filter((v) => v !== 'right').length;
  const percent = scorePercent(r.earned, r.possible);
  const title = resultTitle(view);
  const [filter, setFilter] = useState<Filter>('all');
  const [openRows, setOpenRows] = useState<Set<number>>(() => new Set());
  const guided = view.guided;
  const closeHref = guided
    ? `/tutor/${guided.conversationId}?quiz=${encodeURIComponent(view.id)}&call=${encodeURIComponent(guided.toolCallId)}`
    : '/study';
  const back = returnPath(view);

  const toggle = (i: number) =>
    setOpenRows((s) => {
      const n = new Set(s);
      if (n.has(i)) n.delete(i);
      else n.add(i);
      return n;
    });
  const jump = (i: number) => {
    setFilter('all');
    setOpenRows((s) => new Set(s).add(i));
    requestAnimationFrame(() => document.getElementById(`q-row-${i + 1}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
  };

  const shown = items.map((it, i) => ({ it, i })).filter(({ i }) => filter === 'all' || (filter === 'right' ? verdicts[i] === 'right' : verdicts[i] !== 'right'));
  const flagged = [...view.flagged].sort((a, b) => a - b);
  const timed = view.timerSeconds != null && view.timerSeconds > 0;

  return (
    <div className="page results-page" data-skel-page="quiz-results">
      <header className="results-head">
        <AppLink href={closeHref} className="icon-btn" aria-label={guided ? 'Back to the tutor' : 'Back to Study'}>
          <Icon name="close" />
        </AppLink>
        <div>
          <div className="kicker">{quizKicker(view)}</div>
          <h1 className="page-title results-title">{title}</h1>
        </div>
      </header>

      <section className={r.passed ? 'verdict passed' : 'verdict'}>
        <div className="seal" aria-hidden="true">
          <span className="seal-pct">{percent}%</span>
          <span className="seal-word">{r.passed ? 'Passed' : 'Onward'}</span>
        </div>
        <div className="verdict-copy">
          <div className="kicker">THE VERDICT</div>
          <h2 className="verdict-heading">
            {r.passed ? (
              <>
                You <em>passed</em>.
              </>
            ) : (
              <>
                Almost. <em>not yet</em>.
              </>
            )}
          </h2>
          <p className="verdict-line">
            Threshold {r.passingPercent}% · you scored {percent}%.
          </p>
        </div>
      </section>

      <div className="results-grid">
        <section className="card record">
          <div className="kicker">SESSION RECORD</div>
          <dl>
            <dt>Mode</dt>
            <dd>{modeLabel(view.mode)}</dd>
            <dt>{view.topic ? 'Topic' : 'Subject'}</dt>
            <dd>{title}</dd>
            <dt>Length</dt>
            <dd>{r.total} q</dd>
            <dt>Answered</dt>
            <dd>
              {r.answered} of {r.total}
            </dd>
            <dt>Score</dt>
            <dd>
              <b>{r.possible === r.total ? `${r.correct} / ${r.total}` : `${r.earned} / ${r.possible} points`}</b>
            </dd>
            <dt>Time</dt>
            <dd>
              {/* A timed quiz submitted after its time was up took its whole time, no more. */}
              {resultDuration(timed && r.durationMs != null ? Math.min(r.durationMs, (view.timerSeconds ?? 0) * 1000) : r.durationMs)}
              {timed ? ` / ${Math.round((view.timerSeconds ?? 0) / 60)}m` : ''}
            </dd>
          </dl>
        </section>

        <section className="card per-question">
          <div className="kicker">PER QUESTION</div>
          <div className="legend">
            <span>
              <i className="sq filled" /> right
            </span>
            <span>
              <i className="sq" /> wrong
            </span>
            {verdicts.includes('blank') ? <span>⬚ blank</span> : null}
          </div>
          <div className="pq-grid">
            {items.map((_, i) => (
              <button key={i} type="button" className={`pq v-${verdicts[i]}`} aria-label={`Question ${i + 1}, ${verdicts[i]}`} onClick={() => jump(i)}>
                {i + 1}
              </button>
            ))}
          </div>
          {flagged.length > 0 ? (
            <p className="help">
              {flagged.length} {plural(flagged.length, 'question', 'questions')} flagged: {flagged.map((i) => i + 1).join(', ')}.
            </p>
          ) : null}
        </section>

        {r.byTopic.length > 0 ? (
          <section className="card by-topic">
            <div className="kicker">BY TOPIC</div>
            <ul>
              {r.byTopic.map((t) => {
                const f = t.possible > 0 ? t.earned / t.possible : 0;
                const tone = f < 0.4 ? 'bad' : f < 0.7 ? 'mid' : 'good';
                return (
                  <li key={t.topicId || t.topic}>
                    <span className="bt-name">{t.topic}</span>
                    <span className={`bt-score tone-${tone}`}>
                      {t.correct} / {t.total}
                    </span>
                    <span className="bar">
                      <span className={`bar-fill tone-${tone}`} style={{ width: `${Math.round(Math.min(1, Math.max(0, f)) * 100)}%` }} />
                    </span>
                  </li>
                );
              })}
            </ul>
          </section>
        ) : null}
      </div>

      <section className="review-list">
        <div className="review-list-head">
          <h2 className="section-title">Review question by question</h2>
          <div className="chips" role="group" aria-label="Filter">
            <button type="button" className={filter === 'all' ? 'chip on' : 'chip'} aria-pressed={filter === 'all'} onClick={() => setFilter('all')}>
              All {total}
            </button>
            <button type="button" className={filter === 'wrong' ? 'chip on' : 'chip'} aria-pressed={filter === 'wrong'} onClick={() => setFilter('wrong')}>
              {view.mode === 'mock' ? 'Missed' : 'Wrong'} {wrong}
            </button>
            <button type="button" className={filter === 'right' ? 'chip on' : 'chip'} aria-pressed={filter === 'right'} onClick={() => setFilter('right')}>
              Right {total - wrong}
            </button>
          </div>
        </div>
        {shown.length === 0 ? (
          <p className="help">Nothing here.</p>
        ) : (
          <ul className="review-rows">
            {shown.map(({ it, i }) => (
              <ReviewRow key={i} item={it} n={i + 1} open={openRows.has(i)} onToggle={() => toggle(i)} view={view} />
            ))}
          </ul>
        )}
      </section>

      <div className="results-actions">
        {guided ? (
          <AppLink href={closeHref} className="btn">
            Back to the tutor
          </AppLink>
        ) : (
          <>
            <AppLink href={back} className="btn">
              {resultsMainAction(view)}
            </AppLink>
            <AppLink href="/study" className="btn-ghost">
              Back to Study
            </AppLink>
            <AppLink href="/review/history" className="btn-ghost">
              Session history
            </AppLink>
          </>
        )}
      </div>
    </div>
  );
}

