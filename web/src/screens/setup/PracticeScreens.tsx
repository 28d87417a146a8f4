// Practice: the chapters (subjects) of the active exam, then one chapter's topics with the drill setup.
import { useEffect, useRef, useState } from 'react';
import { Link, useParams, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useLocalQuery } from '../../client/local';
import { formatCount, percentText, plural, scoreTone } from '../../components/study/format';
import { MasteryMeter } from '../study/Mastery';
import { readStudy, type Study, type StudySubject } from '../study/studyData';
import { chapterNumeral, clamp, estimateMinutes, practiceLength } from './setupModel';
import { DrillSummary, PresetChips, RevealChoice, SectionHead, SetupActions, Stepper, useQuizStarter, useStickyPane } from './SetupParts';

const two = (n: number) => String(n).padStart(2, '0');

function useStudy(body: Record<string, unknown> = {}) {
  const q = useLocalQuery<unknown>('local/study', body);
  return { q, study: q.data === undefined ? null : readStudy(q.data) };
}

export function Figure({ label, value, note, tone }: { label: string; value: string; note: string; tone?: string }) {
  return (
    <div className="figure">
      <span className="kicker">{label}</span>
      <span className={tone ? `figure-value tone-${tone}` : 'figure-value'}>{value}</span>
      <span className="help">{note}</span>
    </div>
  );
}

export function PracticeChapters() {
  const { q, study } = useStudy();
  if (q.isPending) return <PageSkeleton page="practice-subjects" />;
  if (q.isError || !study) return <LoadFailure retry={() => void q.refetch()} />;
  if (!study.exam) return <NotFoundPage notFound />;
  const withQ = study.subjects.filter((s) => s.questions > 0);
  const questions = withQ.reduce((n, s) => n + s.questions, 0);
  const answered = withQ.reduce((n, s) => n + s.answered, 0);
  const mean = withQ.length ? withQ.reduce((n, s) => n + s.mastery, 0) / withQ.length : 0;
  const coverage = questions > 0 ? Math.min(1, answered / questions) : 0;
  return (
    <div className="page setup-page" data-skel-page="practice-subjects">
      <AppLink href="/study" className="crumb">
        <Icon name="back" size={16} />
        Study
      </AppLink>
      <header className="setup-head">
        <div className="kicker">STRUCTURED · {study.exam.shortName}</div>
        <h1 className="page-title">
          Choose a <em>chapter</em>.
        </h1>
        <p className="lede">Each chapter opens to its topics. Pick a topic, set the count, begin a drill.</p>
      </header>
      <div className="figures">
        <Figure label="MASTERY" value={percentText(mean)} tone={scoreTone(mean, answered > 0)} note={`${formatCount(answered)} / ${formatCount(questions)} touched`} />
        <Figure label="COVERAGE" value={percentText(coverage)} note={`${formatCount(Math.max(0, questions - answered))} remain`} />
      </div>
      <div className="chapters-head">
        <span className="kicker">CHAPTERS</span>
        <span className="kicker">{chapterNumeral(withQ.length - 1)} TOTAL</span>
      </div>
      {withQ.length === 0 ? (
        <p className="empty-note">No questions in this exam yet.</p>
      ) : (
        <div className="chapter-grid">
          {withQ.map((s, i) => {
            const active = study.active.find((a) => a.mode === 'practice' && a.subjectId === s.id);
            const topics = s.topics.filter((t) => t.questions > 0).length;
            return (
              <AppLink key={s.id} href={`/study/practice/${encodeURIComponent(s.id)}`} className="chapter-card">
                <span className="chapter-numeral">{chapterNumeral(i)}</span>
                <span className="kicker">CHAPTER {chapterNumeral(i)}</span>
                <span className="chapter-name">{s.name}</span>
                <span className="help">
                  {topics} {plural(topics, 'topic', 'topics')} · {formatCount(s.questions)} questions
                </span>
                <MasteryMeter answered={s.answered} mastery={s.mastery} />
                {active ? (
                  <span className="resume-tag">
                    RESUME · {active.answered}/{active.total}
                  </span>
                ) : null}
              </AppLink>
            );
          })}
        </div>
      )}
    </div>
  );
}

function PracticeSetup({ study, subject, topicIndex }: { study: Study; subject: StudySubject; topicIndex: number }) {
  const topics = subject.topics.filter((t) => t.questions > 0);
  const topic = topics[topicIndex];
  const stat = study.topicStats[topic.id];
  const wrongCount = stat?.wrong ?? 0;
  const [pool, setPool] = useState<'all' | 'wrong'>('all');
  const w = pool === 'wrong' ? wrongCount : topic.questions;
  const rule = practiceLength(w, pool);
  const [choice, setChoice] = useState<number | 'custom'>(rule.defaultPreset);
  const [custom, setCustom] = useState(rule.customMax);
  const [reveal, setReveal] = useState<'each' | 'end'>(study.defaultPracticeReveal ? 'end' : 'each');
  const [open, setOpen] = useState(false);
  const starter = useQuizStarter();
  const sticky = useStickyPane<HTMLElement>();
  const active = study.active.find((a) => a.mode === 'practice' && a.topicId === topic.id) ?? null;
  const length = choice === 'custom' ? clamp(custom, rule.customMin, rule.customMax) : choice;
  const subCount = topic.subtopics.length;
  const disabled = active != null;
  const start = (replace: boolean) => {
    const body: Record<string, unknown> = { mode: 'practice', examId: study.exam!.id, topicId: topic.id, pool, length, reveal };
    if (replace) body.replace = true;
    void starter.start(body);
  };
  return (
    <section className="setup-pane card" ref={sticky.ref} style={sticky.style} aria-label="Drill setup">
      <div className="kicker">
        PRACTICE · {subject.name.toUpperCase()} · {two(topicIndex + 1)}
      </div>
      <h2 className="section-title">
        Compose the <em>drill</em>
      </h2>
      <div className="setup-topic">{topic.name}</div>
      <button type="button" className="link-btn" aria-expanded={open} onClick={() => setOpen(!open)}>
        {subCount} {plural(subCount, 'subtopic', 'subtopics')} · {formatCount(topic.questions)} questions
      </button>
      {open ? (
        <ul className="subtopics">
          {topic.subtopics.map((st) => (
            <li key={st.id}>
              {st.name}
              {st.handoutId ? (
                <AppLink href={`/handouts/${encodeURIComponent(st.handoutId)}`} className="handout-link">
                  Handout
                </AppLink>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      <SectionHead numeral="I" name="POOL" hint="which questions" />
      <div className="chips" role="radiogroup" aria-label="Pool">
        <button type="button" role="radio" aria-checked={pool === 'all'} className={pool === 'all' ? 'chip on' : 'chip'} disabled={disabled} onClick={() => setPool('all')}>
          All ({formatCount(topic.questions)})
        </button>
        <button type="button" role="radio" aria-checked={pool === 'wrong'} className={pool === 'wrong' ? 'chip on' : 'chip'} disabled={disabled || wrongCount === 0} onClick={() => setPool('wrong')}>
          Wrong only ({formatCount(wrongCount)})
        </button>
      </div>
      <SectionHead numeral="II" name="LENGTH" hint="how many questions" />
      <PresetChips presets={rule.presets} value={choice} onChange={setChoice} disabled={disabled} />
      {choice === 'custom' ? (
        <Stepper value={clamp(custom, rule.customMin, rule.customMax)} min={rule.customMin} max={rule.customMax} label="questions" onChange={setCustom} disabled={disabled} />
      ) : null}
      <SectionHead numeral="III" name="FEEDBACK" hint="when to reveal answers" />
      <RevealChoice value={reveal} onChange={setReveal} disabled={disabled} />
      <DrillSummary
        rows={[
          ['Subject', subject.name],
          ['Topic', topic.name],
          ['Pool', pool === 'all' ? 'All' : 'Wrong only'],
          ['Length', `${length} q`],
          ['Timer', 'untimed'],
        ]}
        estimate={`${estimateMinutes(length)}m`}
      />
      <SetupActions active={active} beginLabel="Begin drill" replaceLabel="Start a new drill" busy={starter.busy} disabled={w === 0} onStart={start} />
      <p className="help setup-status">
        {length} q · {pool === 'all' ? 'all' : 'wrong only'} · ≈{estimateMinutes(length)}m
      </p>
      {w > 0 && length > w ? (
        <p className="help setup-repeat">
          This topic has {formatCount(w)} {plural(w, 'question', 'questions')}, so a drill of {length} asks some of them more than once.
        </p>
      ) : null}
      {starter.dialog}
    </section>
  );
}

export function PracticeTopics() {
  const { subjectId = '' } = useParams();
  const [params] = useSearchParams();
  const { q, study } = useStudy();
  const listRef = useRef<HTMLOListElement>(null);
  const wanted = params.get('topic');
  const subject = study?.subjects.find((s) => s.id === subjectId);
  const topics = subject ? subject.topics.filter((t) => t.questions > 0) : [];
  const found = topics.findIndex((t) => t.id === wanted);
  const topicIndex = found >= 0 ? found : 0;
  const selectedId = topics[topicIndex]?.id;
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>('[aria-current="true"]');
    if (!row) return;
    const r = row.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) {
      const reduce = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
      row.scrollIntoView({ behavior: reduce ? 'auto' : 'smooth', block: 'center' });
    }
    // On arrival only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId != null]);
  if (q.isPending) return <PageSkeleton page="practice" />;
  if (q.isError || !study) return <LoadFailure retry={() => void q.refetch()} />;
  if (!study.exam || !subject) return <NotFoundPage notFound />;
  const position = study.subjects.filter((s) => s.questions > 0).findIndex((s) => s.id === subject.id);
  const numeral = chapterNumeral(Math.max(0, position));
  const started = topics.filter((t) => (study.topicStats[t.id]?.answered ?? 0) > 0);
  const meanTopic = topics.length ? topics.reduce((n, t) => n + (study.topicStats[t.id]?.mastery ?? 0), 0) / topics.length : 0;
  const drilledFraction = subject.questions > 0 ? Math.min(1, subject.answered / subject.questions) : 0;
  // The drilled count is the finished drills' history; answers of a drill still under way are not in it yet.
  const underWay = study.active.filter((a) => a.mode === 'practice' && a.subjectId === subject.id && a.answered > 0);
  const pending = underWay.reduce((n, a) => n + a.answered, 0);
  return (
    <div className="page setup-page" data-skel-page="practice">
      <AppLink href="/study/practice" className="crumb">
        <Icon name="back" size={16} />
        Chapters
      </AppLink>
      <header className="setup-head">
        <div className="kicker">
          CHAPTER {numeral} · {subject.name.toUpperCase()}
        </div>
        <h1 className="page-title">
          Open a <em>topic</em>
        </h1>
        <p className="lede">Pick a topic, set the terms, sit the drill.</p>
      </header>
      <div className="figures">
        <Figure label="TOPICS" value={String(topics.length)} note="in chapter" />
        <Figure label="STARTED" value={String(started.length)} note={`of ${topics.length}`} />
        <Figure label="MASTERED" value={percentText(meanTopic)} tone={scoreTone(meanTopic, started.length > 0)} note="avg of topics" />
      </div>
      <div className="drilled">
        <span>
          {formatCount(subject.answered)} of {formatCount(subject.questions)} questions drilled
        </span>
        <span className="bar">
          <span className="bar-fill" style={{ width: percentText(drilledFraction) }} />
        </span>
        <span className="help">Mastery is the answer. Coverage just tracks the page turns.</span>
        {pending > 0 ? (
          <span className="help drilled-pending">
            {formatCount(pending)} {plural(pending, 'answer', 'answers')} of {underWay.length === 1 ? 'a drill' : 'drills'} under way{' '}
            {pending === 1 ? 'counts' : 'count'} here once finished.
          </span>
        ) : null}
      </div>
      {topics.length === 0 ? (
        <p className="empty-note">No questions in this subject yet.</p>
      ) : (
        <div className="setup-split">
          <section className="toc">
            <div className="toc-head">
              <span className="kicker">TABLE OF CONTENTS</span>
              <span className="kicker">01–{two(topics.length)}</span>
            </div>
            <ol className="toc-list" ref={listRef}>
              {topics.map((t, i) => {
                const st = study.topicStats[t.id];
                const answered = st?.answered ?? 0;
                const completion = t.questions > 0 ? Math.min(1, answered / t.questions) : 0;
                const tone = scoreTone(st?.mastery ?? 0, answered > 0);
                const inProgress = study.active.some((a) => a.mode === 'practice' && a.topicId === t.id);
                return (
                  <li key={t.id}>
                    <Link
                      to={`?topic=${encodeURIComponent(t.id)}`}
                      preventScrollReset
                      className={i === topicIndex ? 'toc-row on' : 'toc-row'}
                      aria-current={i === topicIndex ? 'true' : undefined}
                    >
                      <span className="toc-num mono">{two(i + 1)}</span>
                      <span className="toc-name">{t.name}</span>
                      <span className="toc-q">{formatCount(t.questions)} q</span>
                      <span className="bar">
                        <span className={`bar-fill tone-${tone}`} style={{ width: percentText(completion) }} />
                      </span>
                      <span className="toc-meta kicker">
                        {/* A topic whose first drill is under way is not "not started". */}
                        {answered > 0 ? `${percentText(completion)} COMPLETION  ·  ${percentText(st?.mastery ?? 0)} MASTERY` : inProgress ? null : 'NOT STARTED'}
                        {inProgress ? <span className="toc-progress">{answered > 0 ? ' IN PROGRESS' : 'IN PROGRESS'}</span> : null}
                      </span>
                    </Link>
                  </li>
                );
              })}
            </ol>
          </section>
          <PracticeSetup key={selectedId} study={study} subject={subject} topicIndex={topicIndex} />
        </div>
      )}
    </div>
  );
}

