// "/study": the exam being studied, quizzes to pick up, the modes, the subjects and the way to review.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { saveErrorMessage, useLocalQuery, writeLocal } from '../../client/local';
import { refreshAll } from '../../client/refresh';
import { dropQuizDependents } from '../../client/query';
import { formatCount, modeLabel, plural } from '../../components/study/format';
import { MasteryMeter } from './Mastery';
import { greetingPart, readStudy, remoteTitle, resumeTitle, type RemoteQuiz, type Study } from './studyData';
import { useNow } from '../home/clock';

export function resumeErrorMessage(code: string): string {
  if (code === 'not_found' || code === 'empty_pool') return "That quiz can't be continued here any more.";
  if (code === 'too_large') return 'That quiz is too long to continue here.';
  return saveErrorMessage(code);
}

function RemoteQuizList({ study, title }: { study: Study; title: string }) {
  const [busyId, setBusyId] = useState<string | null>(null);
  const [ask, setAsk] = useState<RemoteQuiz | null>(null);
  const toast = useToast();
  const navigate = useNavigate();
  const qc = useQueryClient();
  const resume = async (q: RemoteQuiz, replace: boolean) => {
    setBusyId(q.sessionId);
    const r = await writeLocal<{ id?: unknown; activeId?: unknown }>('/api/telv/quiz/resume', { sessionId: q.sessionId, replace });
    if (r.ok && typeof r.data.id === 'string') {
      setAsk(null);
      dropQuizDependents(qc);
      navigate(`/quiz/${encodeURIComponent(r.data.id)}`);
      return;
    }
    setBusyId(null);
    if (r.ok && typeof r.data.activeId === 'string') {
      setAsk(q);
      return;
    }
    setAsk(null);
    if (!r.ok && r.error === 'signed_out') return;
    toast.show(resumeErrorMessage(r.ok ? 'failed' : r.error), 'bad');
    void refreshAll(qc);
  };
  return (
    <section className="resume-list">
      <h2 className="kicker">{title}</h2>
      <ul>
        {study.remote.slice(0, 5).map((q) => (
          <li key={q.sessionId}>
            <button type="button" className="resume-row" disabled={busyId != null} aria-busy={busyId === q.sessionId} onClick={() => void resume(q, false)}>
              <span className="tag">{modeLabel(q.mode).toUpperCase()}</span>
              <span className="resume-title">{remoteTitle(study, q)}</span>
              <span className="mono resume-count">
                {q.answered}/{q.total}
              </span>
              <Icon name="chevron" size={16} />
            </button>
          </li>
        ))}
      </ul>
      {ask ? (
        <ConfirmDialog
          title="Replace your quiz here?"
          message="You have an unfinished quiz here in the same place. Continuing this one discards it, on every device."
          confirmLabel="Continue this one"
          busy={busyId != null}
          onConfirm={() => void resume(ask, true)}
          onClose={() => setAsk(null)}
        />
      ) : null}
    </section>
  );
}

const modes = [
  { kicker: 'STRUCTURED', title: 'Practice', text: 'Work through subjects, topics, and subtopics in order.', href: '/study/practice' },
  { kicker: 'MIXED', title: 'Random', text: 'Pull random questions from one whole subject.', href: '/study/random' },
  { kicker: 'SIMULATION', title: 'Mock Exam', text: 'A full timed exam, real-conditions. No feedback until the end.', href: '/study/mock' },
];

const tierNames = ['Apprentice', 'Adept', 'Expert', 'Master', 'Grandmaster', 'Luminary'];

// A tier value is floored and clamped to the six tiers.
function tierName(tier: unknown): string {
  const t = typeof tier === 'number' && Number.isFinite(tier) ? Math.min(5, Math.max(0, Math.floor(tier))) : 0;
  return tierNames[t];
}

function Hub({ study }: { study: Study }) {
  const exam = study.exam!;
  const now = useNow(60_000);
  const hour = now ? now.getHours() : null;
  const questions = study.subjects.reduce((n, s) => n + s.questions, 0);
  const others = study.exams.filter((e) => e.id !== exam.id);
  const remoteBeside = others.length === 0 && study.remote.length > 0;
  const handoutSubjects = study.subjects.filter((s) => s.quickReferenceId || s.topics.some((t) => t.subtopics.some((st) => st.handoutId)));
  const part = greetingPart(hour);
  return (
    <div className="page hub" data-skel-page="study">
      <header className="hub-head">
        <div className="kicker">Study</div>
        <h1 className="page-title">
          What's our <em>plan</em> {part}?
        </h1>
        {study.currentStreak > 0 ? <span className="pill streak-pill">{study.currentStreak}-day streak</span> : null}
      </header>

      <section className="hub-exams">
        <h2 className="kicker">Your exams</h2>
        <div className="hub-exams-row">
          <div className="card exam-card">
            <div className={exam.shortName.length > 5 ? 'spine small' : 'spine'} aria-hidden="true">
              {exam.shortName}
            </div>
            <div className="exam-card-text">
              <span className="tag studying">Studying now</span>
              <span className="exam-card-name">{exam.name}</span>
              <span className="help">
                {study.subjects.length} {plural(study.subjects.length, 'subject', 'subjects')} · {formatCount(questions)} questions · Edition v{exam.major}.{exam.minor}
              </span>
            </div>
          </div>
          {others.length > 0 ? (
            <div className="switch-card">
              <span className="kicker">Switch exam</span>
              <div className="chips">
                {others.map((e) => (
                  <AppLink key={e.id} href={`/study/exam/${encodeURIComponent(e.id)}`} className="chip">
                    {e.shortName}
                  </AppLink>
                ))}
              </div>
            </div>
          ) : remoteBeside ? (
            <RemoteQuizList study={study} title="Continue from another device" />
          ) : null}
        </div>
      </section>

      {study.active.length > 0 ? (
        <section className="resume-list">
          <h2 className="kicker">Pick up where you left off</h2>
          <ul>
            {study.active.slice(0, 5).map((q) => (
              <li key={q.id}>
                <AppLink href={`/quiz/${encodeURIComponent(q.id)}`} className="resume-row">
                  <span className="tag">{modeLabel(q.mode).toUpperCase()}</span>
                  <span className="resume-title">{resumeTitle(study, q)}</span>
                  <span className="mono resume-count">
                    {q.answered}/{q.total}
                  </span>
                  <Icon name="chevron" size={16} />
                </AppLink>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {study.remote.length > 0 && !remoteBeside ? <RemoteQuizList study={study} title="Continue from another device" /> : null}

      <section>
        <h2 className="kicker">Choose a mode</h2>
        <div className="mode-grid">
          {modes.map((m) => (
            <AppLink key={m.href} href={m.href} className="mode-card">
              <span className="kicker">{m.kicker}</span>
              <span className="mode-title">{m.title}</span>
              <span className="help">{m.text}</span>
            </AppLink>
          ))}
          {exam.pvpEnabled ? (
            <AppLink href="/study/duel" className="mode-card">
              <span className="kicker">
                COMPETE <span className="pill live">LIVE</span>
              </span>
              <span className="mode-title">Duel</span>
              <span className="help">Face another examinee in a live head-to-head quiz.</span>
              {study.duelRank ? (
                <span className="chip tier-chip">
                  {tierName(study.duelRank.tier).toUpperCase()} {'★'.repeat(Math.max(0, Math.min(5, study.duelRank.stars)))}
                </span>
              ) : null}
            </AppLink>
          ) : null}
        </div>
      </section>

      <section className="subjects">
        <div className="subjects-head">
          <h2 className="section-title">
            Subjects <span className="count">{study.subjects.length}</span>
          </h2>
          <span className="help">Mastery from your answered practice questions</span>
        </div>
        <table className="subject-table">
          <thead>
            <tr>
              <th>Subject</th>
              <th>Topics</th>
              <th>Questions</th>
              <th>Mastery</th>
              <th>
                <span className="sr-only">Start</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {study.subjects.map((s) => (
              <tr key={s.id}>
                <td className="subject-name">{s.name}</td>
                <td>{s.topics.filter((t) => t.questions > 0).length}</td>
                <td>{formatCount(s.questions)}</td>
                <td>
                  <MasteryMeter answered={s.answered} mastery={s.mastery} />
                </td>
                <td>
                  <div className="row-links">
                    <AppLink href={`/study/practice/${encodeURIComponent(s.id)}`}>Practice</AppLink>
                    <AppLink href={`/study/random?subject=${encodeURIComponent(s.id)}`}>Random</AppLink>
                    <AppLink href={`/study/mock?subject=${encodeURIComponent(s.id)}`}>Mock</AppLink>
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>

      <section className="entry-grid">
        <div className="card entry-card">
          <span className="entry-title">Review</span>
          <AppLink href="/review/bookmarks" className="entry-link">
            Bookmarks <span>{formatCount(study.counts.bookmarks)}</span>
          </AppLink>
          <AppLink href="/review/mistakes" className="entry-link">
            Mistakes <span>{formatCount(study.counts.mistakes)}</span>
          </AppLink>
          <AppLink href="/review/history" className="entry-link">
            Session History{' '}
            <span>
              {formatCount(study.counts.sessions)} {plural(study.counts.sessions, 'session', 'sessions')}
            </span>
          </AppLink>
        </div>
        <AppLink href="/library" className="card entry-card">
          <span className="entry-title">Library</span>
          <span className="help">Your practice tests and flashcard decks — the same on your phone.</span>
          <span className="kicker entry-go">OPEN LIBRARY</span>
        </AppLink>
        <AppLink href="/bayanihan" className="card entry-card">
          <span className="entry-title">Bayanihan</span>
          <span className="help">Decks and tests shared by fellow {exam.shortName} learners.</span>
          <span className="kicker entry-go">BROWSE</span>
        </AppLink>
        {handoutSubjects.length > 0 ? (
          <div className="card entry-card">
            <AppLink href="/handouts" className="entry-title">
              Handouts
            </AppLink>
            <span className="help">Reading notes for every subtopic, read as a book per subject. Your highlights sync with your phone.</span>
            <div className="entry-subjects">
              {handoutSubjects.map((s) => (
                <AppLink key={s.id} href={`/handouts/book/${encodeURIComponent(s.id)}`} className="kicker">
                  {s.name.toUpperCase()}
                </AppLink>
              ))}
            </div>
            <AppLink href="/handouts" className="kicker entry-go">
              BROWSE BY SUBJECT
            </AppLink>
          </div>
        ) : null}
      </section>
    </div>
  );
}

export function StudyHub() {
  const q = useLocalQuery<unknown>('local/study');
  if (q.isPending) return <PageSkeleton page="study" />;
  if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
  const study = readStudy(q.data);
  if (!study.exam) {
    return (
      <div className="page hub-empty" data-skel-page="study">
        <div className="kicker">Study</div>
        <h1 className="page-title">No exams yet</h1>
        <p className="lede">Download an exam to this computer to study it here, even offline.</p>
        <div>
          <AppLink href="/exams" className="btn">
            Exams on this computer
          </AppLink>
        </div>
      </div>
    );
  }
  return <Hub study={study} />;
}
