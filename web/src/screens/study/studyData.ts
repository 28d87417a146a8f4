// The study overview ("local/study") read defensively, and the names the hub and setups look up.
import { arr, num, str, obj } from '../../components/study/format';

export interface StudyExam {
  id: string;
  name: string;
  shortName: string;
  major: number;
  minor: number;
  pvpEnabled: boolean;
}

export interface StudyTopic {
  id: string;
  name: string;
  questions: number;
  subtopics: { id: string; name: string; handoutId: string | null }[];
}

export interface StudySubject {
  id: string;
  name: string;
  questions: number;
  answered: number;
  mastery: number;
  quickReferenceId: string | null;
  topics: StudyTopic[];
}

export interface TopicStat {
  answered: number;
  mastery: number;
  wrong: number;
}

export interface ActiveQuiz {
  id: string;
  mode: string;
  scopeId: string;
  subjectId: string;
  topicId: string;
  answered: number;
  total: number;
}

export interface RemoteQuiz {
  sessionId: string;
  mode: string;
  subjectId: string;
  topicId: string;
  title: string;
  answered: number;
  total: number;
}

export interface RandomStats {
  rollingSample: number;
  rollingPercent: number | null;
  cadence7d: boolean[];
  drawn: number;
  subjects: { subjectId: string; total: number; done: number; pass: number; drawn: number; accuracy: number | null }[];
}

export interface Study {
  exam: StudyExam | null;
  exams: { id: string; shortName: string }[];
  subjects: StudySubject[];
  topicStats: Record<string, TopicStat>;
  active: ActiveQuiz[];
  remote: RemoteQuiz[];
  counts: { bookmarks: number; mistakes: number; sessions: number };
  duelRank: { tier: unknown; stars: number } | null;
  random: RandomStats | null;
  currentStreak: number;
  defaultPracticeReveal: boolean;
  defaultRandomReveal: boolean;
}

const optStr = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export function readStudy(reply: unknown): Study {
  const r = obj(reply);
  const o = obj(r.overview);
  const s = obj(r.settings);
  const e = o.exam !== null && typeof o.exam === 'object' ? obj(o.exam) : null;
  // Each subject carries its own topics' statistics; one map serves the screens.
  const stats: Record<string, TopicStat> = {};
  for (const source of arr(o.subjects).map((x) => obj(obj(x).topicStats))) {
    for (const [k, v] of Object.entries(source)) {
      const t = obj(v);
      stats[k] = { answered: num(t.answered), mastery: num(t.mastery), wrong: num(t.wrong) };
    }
  }
  const counts = obj(o.counts);
  const rank = o.duelRank !== null && typeof o.duelRank === 'object' ? obj(o.duelRank) : null;
  const rnd = o.random !== null && typeof o.random === 'object' ? obj(o.random) : null;
  return {
    exam: e
      ? { id: str(e.id), name: str(e.name), shortName: str(e.shortName), major: num(e.major), minor: num(e.minor), pvpEnabled: e.pvpEnabled === true }
      : null,
    exams: arr(o.exams).map((x) => ({ id: str(obj(x).id), shortName: str(obj(x).shortName) })),
    subjects: arr(o.subjects).map((x) => {
      const su = obj(x);
      return {
        id: str(su.id),
        name: str(su.name),
        questions: num(su.questions),
        answered: num(su.answered),
        mastery: num(su.mastery),
        quickReferenceId: optStr(su.quickReferenceId),
        topics: arr(su.topics).map((y) => {
          const t = obj(y);
          return {
            id: str(t.id),
            name: str(t.name),
            questions: num(t.questions),
            subtopics: arr(t.subtopics).map((z) => ({ id: str(obj(z).id), name: str(obj(z).name), handoutId: optStr(obj(z).handoutId) })),
          };
        }),
      };
    }),
    topicStats: stats,
    active: arr(o.active).map((x) => {
      const a = obj(x);
      return { id: str(a.id), mode: str(a.mode), scopeId: str(a.scopeId), subjectId: str(a.subjectId), topicId: str(a.topicId), answered: num(a.answered), total: num(a.total) };
    }),
    remote: arr(o.remote).map((x) => {
      const a = obj(x);
      return { sessionId: str(a.sessionId), mode: str(a.mode), subjectId: str(a.subjectId), topicId: str(a.topicId), title: str(a.title), answered: num(a.answered), total: num(a.total) };
    }),
    counts: { bookmarks: num(counts.bookmarks), mistakes: num(counts.mistakes), sessions: num(counts.sessions) },
    duelRank: rank ? { tier: rank.tier, stars: num(rank.stars) } : null,
    random: rnd
      ? {
          rollingSample: num(rnd.rollingSample),
          rollingPercent: typeof rnd.rollingPercent === 'number' ? rnd.rollingPercent : null,
          cadence7d: arr(rnd.cadence7d).map((b) => b === true),
          drawn: num(rnd.drawn),
          subjects: arr(rnd.subjects).map((x) => {
            const a = obj(x);
            return { subjectId: str(a.subjectId), total: num(a.total), done: num(a.done), pass: num(a.pass), drawn: num(a.drawn), accuracy: typeof a.accuracy === 'number' ? a.accuracy : null };
          }),
        }
      : null,
    currentStreak: num(s.currentStreak),
    defaultPracticeReveal: s.defaultPracticeReveal === true,
    defaultRandomReveal: s.defaultRandomReveal === true,
  };
}

function findTopic(study: Study, topicId: string): StudyTopic | undefined {
  for (const s of study.subjects) {
    const t = s.topics.find((x) => x.id === topicId);
    if (t) return t;
  }
  return undefined;
}

const subjectName = (study: Study, id: string) => study.subjects.find((s) => s.id === id)?.name;

// Title of a quiz of this device in "Pick up where you left off".
export function resumeTitle(study: Study, q: ActiveQuiz): string {
  if (q.mode === 'practice') return findTopic(study, q.topicId)?.name ?? 'Quiz';
  if (q.mode === 'mistakes') {
    if (q.scopeId.startsWith('r:')) return `Retry · ${subjectName(study, q.subjectId) ?? findTopic(study, q.topicId)?.name ?? 'missed questions'}`;
    if (!q.subjectId) return 'All subjects';
  }
  return subjectName(study, q.subjectId) ?? 'Quiz';
}

// Title of another device's quiz.
export function remoteTitle(study: Study, q: RemoteQuiz): string {
  let name: string | undefined;
  if (q.mode === 'practice') name = findTopic(study, q.topicId)?.name;
  else if (q.mode === 'mistakes' && !q.subjectId) name = 'All subjects';
  else name = subjectName(study, q.subjectId);
  return name ?? (q.title !== '' ? q.title : 'Quiz');
}

export function greetingPart(hour: number | null): string {
  if (hour == null) return 'today';
  if (hour < 12) return 'this morning';
  if (hour < 18) return 'this afternoon';
  return 'this evening';
}
