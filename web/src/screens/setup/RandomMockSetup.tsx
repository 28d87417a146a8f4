// "/study/random" and "/study/mock": one subject, questions drawn at random, untimed or as a timed mock.
import { useState } from 'react';
import { Link, useLocation, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useLocalQuery } from '../../client/local';
import { formatCount, percentText, plural, scoreTone } from '../../components/study/format';
import { MasteryMeter } from '../study/Mastery';
import { readStudy, type Study, type StudySubject } from '../study/studyData';
import { MOCK_DURATION, RANDOM_PRESETS, chapterNumeral, clamp, estimateMinutes, randomMockBounds, randomPresetLength } from './setupModel';
import { DrillSummary, PresetChips, RevealChoice, SectionHead, SetupActions, Stepper, TopicMarker, TopicPicker, useQuizStarter, useStickyPane } from './SetupParts';

function Setup({ study, subject, mock }: { study: Study; subject: StudySubject; mock: boolean }) {
  const topics = subject.topics.filter((t) => t.questions > 0);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(topics.map((t) => t.id)));
  const pool = topics.filter((t) => selected.has(t.id)).reduce((n, t) => n + t.questions, 0);
  const { min, max } = randomMockBounds(pool, mock);
  const [mockLength, setMockLength] = useState(20);
  const [choice, setChoice] = useState<number | 'custom'>(20);
  const [custom, setCustom] = useState(20);
  const [duration, setDuration] = useState(MOCK_DURATION.initial);
  const [reveal, setReveal] = useState<'each' | 'end'>(study.defaultRandomReveal ? 'end' : 'each');
  const starter = useQuizStarter();
  const sticky = useStickyPane<HTMLElement>();
  const mode = mock ? 'mock' : 'random';
  const active = study.active.find((a) => a.mode === mode && a.subjectId === subject.id) ?? null;
  const disabled = active != null;
  const length = mock ? clamp(mockLength, min, max) : choice === 'custom' ? clamp(custom, min, max) : randomPresetLength(choice, pool);
  const allSelected = selected.size === topics.length;
  const start = (replace: boolean) => {
    const body: Record<string, unknown> = {
      mode,
      examId: study.exam!.id,
      subjectId: subject.id,
      topicIds: allSelected ? [] : topics.filter((t) => selected.has(t.id)).map((t) => t.id),
      length,
    };
    if (mock) body.durationMin = duration;
    else body.reveal = reveal;
    if (replace) body.replace = true;
    void starter.start(body);
  };
  const marker = (t: { id: string }) => {
    const st = study.topicStats[t.id];
    return <TopicMarker answered={st?.answered ?? 0} mastery={st?.mastery ?? 0} />;
  };
  return (
    <section className="setup-pane card" ref={sticky.ref} style={sticky.style} aria-label={mock ? 'Exam setup' : 'Spread setup'}>
      <div className="kicker">
        {mock ? 'MOCK EXAM' : 'RANDOM'} · {subject.name.toUpperCase()}
      </div>
      <h2 className="section-title">
        {mock ? 'Set the ' : 'Compose the '}
        <em>{mock ? 'exam' : 'spread'}</em>
      </h2>
      {active ? (
        <p className="help">
          You have one in progress ({active.answered}/{active.total}). Finish it, or start over to change the terms.
        </p>
      ) : null}
      <SectionHead numeral="I" name="TOPICS" hint="what to draw from" />
      {mock ? null : <p className="help">Questions you've answered least come first.</p>}
      <TopicPicker topics={topics} selected={selected} onChange={setSelected} marker={marker} disabled={disabled} />
      <SectionHead numeral="II" name="LENGTH" hint="how many questions" />
      {mock ? (
        <Stepper value={length} min={min} max={max} step={5} label="questions" onChange={setMockLength} disabled={disabled} />
      ) : (
        <>
          <PresetChips presets={RANDOM_PRESETS.map((value) => ({ value, enabled: true }))} value={choice} onChange={setChoice} disabled={disabled} />
          {choice === 'custom' ? <Stepper value={clamp(custom, min, max)} min={min} max={max} label="questions" onChange={setCustom} disabled={disabled} /> : null}
        </>
      )}
      {mock ? (
        <>
          <SectionHead numeral="III" name="DURATION" hint="total exam minutes" />
          <Stepper value={duration} min={MOCK_DURATION.min} max={MOCK_DURATION.max} step={MOCK_DURATION.step} label="minutes" suffix=" min" onChange={setDuration} disabled={disabled} />
        </>
      ) : (
        <>
          <SectionHead numeral="III" name="FEEDBACK" hint="when to reveal answers" />
          <RevealChoice value={reveal} onChange={setReveal} disabled={disabled} />
        </>
      )}
      <DrillSummary
        rows={[
          ['Subject', subject.name],
          ['Source', allSelected ? 'All topics' : `${selected.size} of ${topics.length} topics`],
          ['Pool', `${formatCount(pool)} questions`],
          ['Length', `${length} q`],
          ['Timer', mock ? `${duration} min` : 'untimed'],
        ]}
        estimate={mock ? `${duration}m` : `${estimateMinutes(length)}m`}
      />
      {mock ? (
        <div className="before-begin">
          <div className="kicker">BEFORE YOU BEGIN</div>
          <ul>
            <li>No feedback until the very end.</li>
            <li>You can skip, return, and change answers.</li>
            <li>Time runs out → the exam submits itself.</li>
          </ul>
        </div>
      ) : null}
      <SetupActions
        active={active}
        beginLabel={mock ? 'Begin exam' : 'Begin spread'}
        replaceLabel="Start over"
        busy={starter.busy}
        disabled={pool === 0 || selected.size === 0}
        onStart={start}
      />
      <p className="help setup-status">{mock ? `${length} q · ${duration} min` : `${length} q · untimed`}</p>
      {starter.dialog}
    </section>
  );
}

export function RandomMockSetup() {
  const mock = useLocation().pathname.startsWith('/study/mock');
  const [params] = useSearchParams();
  const q = useLocalQuery<unknown>('local/study', mock ? {} : { random: true });
  const page = mock ? 'mock' : 'random';
  if (q.isPending) return <PageSkeleton page={page} />;
  if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
  const study = readStudy(q.data);
  if (!study.exam) return <NotFoundPage notFound />;
  const subjects = study.subjects.filter((s) => s.questions > 0);
  const wanted = params.get('subject');
  const selected: StudySubject | undefined = subjects.find((s) => s.id === wanted) ?? subjects[0];
  const rnd = study.random;
  const practised = rnd ? rnd.cadence7d.filter(Boolean).length : 0;
  return (
    <div className="page setup-page" data-skel-page={page}>
      <AppLink href="/study" className="crumb">
        <Icon name="back" size={16} />
        Study
      </AppLink>
      <header className="setup-head">
        <div className="kicker">
          {mock ? 'MOCK EXAM' : 'RANDOM'} · {study.exam.shortName.toUpperCase()}
        </div>
        <h1 className="page-title">
          {mock ? 'Sit a ' : 'Pick the '}
          <em>{mock ? 'mock' : 'spread'}</em>
        </h1>
        <p className="lede">
          {mock
            ? 'Real conditions, real timer, no feedback until the end. Pick the subject — the verdict comes after.'
            : 'One subject, questions drawn at random — no order, no warning.'}
        </p>
      </header>
      {!mock ? (
        <div className="card random-stats">
          <div className="figure">
            <span className="kicker">RECENT SCORE</span>
            {rnd && rnd.rollingPercent != null && rnd.rollingSample > 0 ? (
              <>
                <span className={`figure-value tone-${scoreTone(rnd.rollingPercent / 100, true)}`}>{Math.round(rnd.rollingPercent)}%</span>
                <span className="help">your last {rnd.rollingSample} answers</span>
              </>
            ) : (
              <>
                <span className="figure-value">—</span>
                <span className="help">no answers yet</span>
              </>
            )}
          </div>
          <div className="figure">
            <span className="kicker">THIS WEEK</span>
            <span className="week-dots" aria-hidden="true">
              {(rnd?.cadence7d ?? Array(7).fill(false)).slice(0, 7).map((on, i) => (
                <i key={i} className={on ? 'on' : ''} />
              ))}
            </span>
            <span className="help">practiced {practised} of 7 days</span>
          </div>
          <p className="help random-drawn">
            {rnd && rnd.drawn > 0
              ? `You've answered ${formatCount(rnd.drawn)} random ${plural(rnd.drawn, 'question', 'questions')} so far.`
              : 'No random questions answered yet.'}
          </p>
        </div>
      ) : null}
      {subjects.length === 0 || !selected ? (
        <p className="empty-note">No questions in this exam yet.</p>
      ) : (
        <div className="setup-split">
          <section className="subject-list">
            <div className="kicker">SUBJECTS</div>
            {subjects.map((s, i) => {
              const stats = rnd?.subjects.find((x) => x.subjectId === s.id);
              const active = study.active.find((a) => a.mode === (mock ? 'mock' : 'random') && a.subjectId === s.id);
              const topics = s.topics.filter((t) => t.questions > 0).length;
              return (
                <Link
                  key={s.id}
                  to={`?subject=${encodeURIComponent(s.id)}`}
                  preventScrollReset
                  className={s.id === selected.id ? 'subject-card on' : 'subject-card'}
                  aria-current={s.id === selected.id ? 'true' : undefined}
                >
                  <span className="chapter-numeral small">{chapterNumeral(i)}</span>
                  <span className="subject-card-body">
                    <span className="subject-card-name">
                      {s.name}
                      {!mock ? <span className="pill">{stats && stats.drawn > 0 && stats.accuracy != null ? percentText(stats.accuracy) : '—'}</span> : null}
                    </span>
                    <span className="help">
                      {formatCount(s.questions)} questions · {topics} {plural(topics, 'topic', 'topics')}
                    </span>
                    {mock ? (
                      <MasteryMeter answered={s.answered} mastery={s.mastery} />
                    ) : stats && stats.total > 0 ? (
                      <span className="random-meter">
                        <span className="bar" aria-hidden="true">
                          <span className="bar-fill" style={{ width: percentText(Math.min(1, stats.done / stats.total)) }} />
                        </span>
                        <span className="help">
                          Pass {formatCount(stats.pass)} · {formatCount(stats.done)} of {formatCount(stats.total)} answered
                        </span>
                      </span>
                    ) : (
                      <span className="help">No active questions</span>
                    )}
                    {active ? (
                      <span className="resume-tag">
                        RESUME · {active.answered}/{active.total}
                      </span>
                    ) : null}
                  </span>
                </Link>
              );
            })}
          </section>
          <Setup key={`${page}-${selected.id}`} study={study} subject={selected} mock={mock} />
        </div>
      )}
    </div>
  );
}
