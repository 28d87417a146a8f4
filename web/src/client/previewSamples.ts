// The sample replies of the browser preview. Only the preview reads them, so they are a script of
// their own that the page inside the shell never loads.
import { StorageKeys, storageGet, storageRemove } from './storage';
import { previewFirst, previewFlag } from './preview';

const exam = { id: '6f1c3a52-0b7e-4d7b-9a41-2f0c1e9d8a10', name: 'Nursing Licensure Examination', shortName: 'NLE', code: 'nle', major: 3, minor: 2, pvpEnabled: true };
const subjects = [
  { id: 's1', name: 'Fundamentals of Nursing', questions: 420, answered: 188, mastery: 0.62, quickReferenceId: null, topics: [{ id: 't1', name: 'Vital signs', questions: 60, subtopics: [] }], topicStats: { t1: { answered: 40, mastery: 0.7, wrong: 6 } } },
  { id: 's2', name: 'Community Health Nursing', questions: 310, answered: 74, mastery: 0.41, quickReferenceId: null, topics: [{ id: 't2', name: 'Epidemiology', questions: 45, subtopics: [] }], topicStats: { t2: { answered: 12, mastery: 0.35, wrong: 4 } } },
];
const settingsRow = { theme: 'dark', textScale: 1, displayNameOverride: null, dailyGoal: 30, targetExamDate: null, passingPercent: 70 };

function heatmap(): { date: string; count: number; level: number }[] {
  const out = [];
  const day = 86_400_000;
  const start = Date.UTC(2026, 0, 4);
  for (let i = 0; i < 119; i++) {
    const count = (i * 37) % 11 < 4 ? 0 : (i * 13) % 40;
    out.push({ date: new Date(start + i * day).toISOString().slice(0, 10), count, level: Math.min(4, Math.ceil(count / 10)) });
  }
  return out;
}

type Sample = (body: Record<string, unknown>) => unknown;

const samples: Record<string, Sample> = {
  'local/first-run': () => ({ done: previewFirst() !== '1' && previewFirst() !== 'fail' }),
  'local/first-run-done': () => {
    storageRemove(StorageKeys.previewFirst, true);
    return { ok: true };
  },
  'local/announcements': () => ({
    announcements: [
      { id: 'a1', title: 'Mock exams got a new timer', body: 'The timer now **pauses** when you close the window.', severity: 'info', target_platform: 'desktop', ctas: [], updated_at: '2026-05-01T00:00:00Z' },
      { id: 'a2', title: 'Sync maintenance tonight', body: 'Cloud sync pauses from 1:00 to 1:30 AM.', severity: 'warning', target_platform: 'all', ctas: [], updated_at: '2026-05-02T00:00:00Z' },
    ],
  }),
  'local/home': () => ({
    setupDone: true,
    home: {
      exam: previewFlag('empty') === '1' ? null : exam,
      targetExamDate: '2026-11-22',
      currentStreak: 6, longestStreak: 14, dailyGoal: 30, todayCount: 18, flashcardsDue: 24,
      answered: 262, bankSize: 730, heatmap: heatmap(),
      quote: { text: 'Small steps, every day.', author: 'Unknown' },
    },
    settings: settingsRow,
  }),
  'local/settings': () => ({ settings: settingsRow }),
  'local/active-exam': () => ({ ok: true }),
  'local/credits': () => ({ balance: 1250 }),
  'local/study': (body) => {
    const empty = previewFlag('empty') === '1';
    return {
      overview: {
        exam: empty ? null : exam,
        exams: empty ? [] : [{ id: exam.id, shortName: exam.shortName }],
        subjects: empty ? [] : subjects,
        active: empty ? [] : [{ id: 'preview-quiz', mode: 'practice', scopeId: 't1', subjectId: 's1', topicId: 't1', answered: 3, total: 15 }],
        remote:
          previewFlag('remote') === '1'
            ? [{ sessionId: 'r1', mode: 'practice', subjectId: 's1', topicId: 't1', title: 'Vital signs', answered: 7, total: 20 }]
            : [],
        counts: { bookmarks: 12, mistakes: 31, sessions: 48 },
        duelRank: { tier: 2, stars: 3 },
        random:
          body.random === true
            ? {
                rollingSample: 50,
                rollingPercent: 64,
                cadence7d: [true, false, true, true, false, false, true],
                drawn: 120,
                subjects: subjects.map((s) => ({ subjectId: s.id, total: s.questions, done: s.answered, pass: Math.round(s.answered * s.mastery), drawn: 60, accuracy: s.mastery })),
              }
            : null,
      },
      settings: { currentStreak: 6, defaultPracticeReveal: false, defaultRandomReveal: true },
    };
  },
  'local/analytics': () => ({
    exam: previewFlag('empty') === '1' ? null : exam,
    empty: previewFlag('empty') === '1',
    state: 'studyProgress', headlinePercent: 58, passingPercent: 70, mocksUsed: 1, randomQuestionsUsed: 120, stale: false,
    bottleneck: { subjectName: 'Community Health Nursing', score: 0.41 },
    activity: { currentStreak: 6, longestStreak: 14, todayQuestions: 18, dailyGoal: 30 },
    weeklyTrend: Array.from({ length: 12 }, (_, i) => ({ weekStart: `2026-0${1 + Math.floor(i / 4)}-0${1 + (i % 4)}`, percent: 40 + i * 2, weightedAttempts: 20 + i })),
    subjects: subjects.map((s) => ({ subjectId: s.id, subjectName: s.name, answeredDistinct: s.answered, score: s.mastery, topics: [] })),
    radarSubjects: subjects.map((s) => ({ subjectId: s.id, subjectName: s.name, answeredDistinct: s.answered, score: s.mastery })),
    guided: null,
    reading: null,
  }),
  'local/library': () => ({
    index: {
      exams: [{ id: exam.id, code: exam.code, subjects: subjects.map((s) => ({ id: s.id, name: s.name })) }],
      folders: [{ id: 'f1', kind: 'decks', name: 'Board week', parentId: null }],
      tests: [{ id: 'lt1', title: 'Vital signs drill', subjectName: subjects[0].name, topicName: 'Vital signs', folderId: null, isNew: false, published: null, sourceListingId: null, createdAt: '2026-04-02T08:00:00.000Z', questionCount: 20, attemptCount: 2, bestCorrect: 16, pointsPossible: 20 }],
      decks: [{ id: 'd1', title: 'Lab values', subjectName: subjects[0].name, topicName: null, folderId: 'f1', isNew: false, published: null, sourceListingId: null, createdAt: '2026-04-01T08:00:00.000Z', cardCount: 48, due: 9, mastery: { new: 10, learning: 12, almost: 14, mastered: 12 } }],
    },
    examId: exam.id,
    test: null,
    deck: null,
  }),
  'local/quiz': (body) => ({
    id: typeof body.id === 'string' ? body.id : 'preview-quiz',
    status: 'active', mode: 'practice', source: 'subject', reveal: 'each',
    exam: { id: exam.id, labelStyle: 'letter' }, contentVersion: 1, subject: { id: subjects[0].id, name: subjects[0].name }, topic: { id: 't1', name: 'Vital signs' },
    guided: null, fromSession: null, timerSeconds: null, remainingMs: null, currentIndex: 0, flagged: [], bookmarked: [], moved: false,
    items: [{ index: 0, id: 'q1', type: 'single', selectCount: null, stem: 'Which pulse site is used first in an adult cardiac arrest?', stemImages: [], options: [{ id: 'o1', text: 'Carotid', images: [] }, { id: 'o2', text: 'Radial', images: [] }, { id: 'o3', text: 'Pedal', images: [] }, { id: 'o4', text: 'Apical', images: [] }], topic: 'Vital signs', subtopic: null, picks: [], revealed: false }],
  }),
  'local/bayanihan': () => ({ examId: exam.id, shelves: [], listings: [], mine: [] }),
  'local/bayanihan/listing': () => ({ listing: null }),
  'local/duel': () => ({
    exam: { id: exam.id, shortName: exam.shortName },
    data: {
      enabled: true,
      rules: { questionCount: 10, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000, broadcastGraceMs: 8_000 },
      rank: { tier: 2, stars: 3, rank: 128, seasonOrdinal: 4 },
    },
  }),
  'local/duel/ladder': () => ({
    exam: { shortName: exam.shortName },
    data: {
      entries: [
        { rank: 1, name: 'Bea Lim', tier: 5, stars: 12, wins: 48, losses: 9, me: false },
        { rank: 2, name: 'Marco Dela Cruz', tier: 4, stars: 3, wins: 31, losses: 12, me: false },
        { rank: 3, name: 'Ana Reyes', tier: 2, stars: 3, wins: 14, losses: 10, me: true },
      ],
      me: { rank: 3, tier: 2, stars: 3, seasonOrdinal: 4, seasonEndsAt: new Date(Date.now() + 9 * 86_400_000).toISOString() },
    },
  }),
  'local/tutor': () => ({
    exam: { id: exam.id },
    modes: [
      { key: 'general', label: 'General', description: 'Ask anything about your exam.', icon: 'auto_awesome' },
      { key: 'guided', label: 'Guided Path', description: 'Topic by topic, with quizzes.', icon: 'route' },
    ],
    balance: 1250,
    conversations: [
      { id: 'a3c1f0e2-5b7d-4c9e-8f10-2d3e4f5a6b7c', title: 'Acid–base balance', starred: true, modeKey: 'general' },
      { id: 'b4d2e1f3-6c8e-4dae-9021-3e4f5a6b7c8d', title: 'Vital signs review', starred: false, modeKey: 'guided' },
    ],
  }),
  'local/tutor/conversation': (body) => ({
    conversation: { id: typeof body.id === 'string' ? body.id : '', title: 'Acid–base balance', starred: true, modeKey: 'general', contextTokens: 4_200, maxContextTokens: 20_000, isContextFull: false, handoutHelp: false, questionHelp: false },
    thread: {
      items: [
        { kind: 'user', id: 'm1', text: 'How do I tell respiratory from metabolic acidosis?', attachments: [] },
        { kind: 'ai', id: 'm2', text: 'Look at the **pH** first, then compare $PaCO_2$ and $HCO_3^-$.' },
      ],
      pending: null,
      failed: false,
    },
    picker: null,
    balance: 1250,
  }),
};

// The sample reply for `path`, or undefined when the preview has none (announcements only with "ann").
export function previewSample(path: string, body: Record<string, unknown>): { found: true; value: unknown } | { found: false } {
  if (path === 'local/announcements' && storageGet(StorageKeys.previewAnn, true) == null) return { found: false };
  const s = Object.prototype.hasOwnProperty.call(samples, path) ? samples[path] : undefined;
  return s ? { found: true, value: s(body) } : { found: false };
}

export function previewExams() {
  return {
    online: true,
    exams: [
      { id: exam.id, code: exam.code, name: exam.name, short_name: exam.shortName, description: 'Board exam for registered nurses.', version: 7, major: 3, minor: 2, question_count: 730, installed: 6, pvp_enabled: true },
      { id: '0b5b2b4e-8f0c-4a39-9d67-3f7e1b2a6c55', code: 'cle', name: 'Criminology Licensure Examination', short_name: 'CLE', description: 'Board exam for criminologists.', version: 3, major: 1, minor: 4, question_count: 512, installed: null, pvp_enabled: false },
    ],
    installed_only: [],
  };
}
