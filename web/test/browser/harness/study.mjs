// Replies of the study paths for the browser tests, in the shapes the native side answers, and the
// session of a test file.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { foreignRequests, ready, readyRoutes, startSession } from './browser.mjs';

// One served build and browser for the file; every page it opens must stay inside the app origin and
// break no policy. `defaults` are options of every page (clock, context, viewport).
export function browserSuite(defaults = {}) {
  let session;
  const opened = [];
  before(async () => {
    session = await startSession();
  });
  after(async () => {
    for (const { log } of opened) {
      assert.deepEqual(foreignRequests(log, session.origin), []);
      assert.deepEqual(log.violations, []);
    }
    await session.close();
  });
  return {
    get origin() {
      return session.origin;
    },
    async open(path, config, options = {}) {
      const o = await session.open(path, config, { ...defaults, ...options, context: { ...defaults.context, ...options.context } });
      opened.push(o);
      return o;
    },
  };
}

export const EXAM_ID = 'e-nle';

export function option(id, text) {
  return { id, text, images: [] };
}

export function quizItem(index, over = {}) {
  return {
    index,
    id: `q${index + 1}`,
    type: 'single',
    selectCount: null,
    stem: `Question ${index + 1}: which pulse site is checked first in an adult who collapses?`,
    stemImages: [],
    options: [option(`q${index + 1}a`, 'Carotid'), option(`q${index + 1}b`, 'Radial'), option(`q${index + 1}c`, 'Pedal'), option(`q${index + 1}d`, 'Apical')],
    topic: 'Vital signs',
    subtopic: 'Pulse',
    picks: [],
    revealed: false,
    ...over,
  };
}

export function revealedKey(correctIds, over = {}) {
  return { correctIds, explanation: 'The carotid is the most reliable central pulse.', explanationImages: [], earned: 1, possible: 1, fullMarks: true, handoutId: null, ...over };
}

export function quizView(over = {}) {
  const n = over.count ?? 3;
  const { count: _c, ...rest } = over;
  return {
    id: 'quiz-1',
    status: 'active',
    mode: 'practice',
    source: null,
    reveal: 'each',
    exam: { id: EXAM_ID, labelStyle: 'letter' },
    contentVersion: 4,
    subject: { id: 's1', name: 'Fundamentals of Nursing' },
    topic: { id: 't1', name: 'Vital signs' },
    guided: null,
    fromSession: null,
    timerSeconds: null,
    remainingMs: null,
    currentIndex: 0,
    flagged: [],
    bookmarked: [],
    moved: false,
    items: Array.from({ length: n }, (_, i) => quizItem(i)),
    ...rest,
  };
}

export function finishedView(over = {}) {
  const v = quizView({ status: 'finished', ...over });
  v.items = v.items.map((it, i) => {
    const right = i % 3 === 0;
    const blank = i % 3 === 2;
    return {
      ...it,
      revealed: true,
      picks: blank ? [] : [right ? it.options[0].id : it.options[1].id],
      key: revealedKey([it.options[0].id], { earned: right ? 1 : 0, fullMarks: right }),
    };
  });
  const correct = v.items.filter((_, i) => i % 3 === 0).length;
  v.result = {
    total: v.items.length,
    answered: v.items.filter((_, i) => i % 3 !== 2).length,
    correct,
    earned: correct,
    possible: v.items.length,
    passingPercent: 70,
    passed: false,
    durationMs: 754_000,
    byTopic: [
      { topicId: 't1', topic: 'Vital signs', correct, total: v.items.length, earned: correct, possible: v.items.length },
      { topicId: 't2', topic: 'Pain assessment', correct: 3, total: 4, earned: 3, possible: 4 },
    ],
    ...(over.result ?? {}),
  };
  return v;
}

export const subjects = [
  {
    id: 's1',
    name: 'Fundamentals of Nursing',
    questions: 1420,
    answered: 388,
    mastery: 0.62,
    quickReferenceId: 'h-qr1',
    topics: [
      { id: 't1', name: 'Vital signs', questions: 60, subtopics: [{ id: 'st1', name: 'Pulse', handoutId: 'h1' }, { id: 'st2', name: 'Blood pressure', handoutId: null }] },
      { id: 't2', name: 'Pain assessment', questions: 45, subtopics: [] },
      { id: 't3', name: 'Asepsis', questions: 3, subtopics: [] },
      { id: 't4', name: 'Empty topic', questions: 0, subtopics: [] },
    ],
  },
  {
    id: 's2',
    name: 'Community Health Nursing',
    questions: 310,
    answered: 0,
    mastery: 0,
    quickReferenceId: null,
    topics: [
      { id: 't5', name: 'Epidemiology', questions: 200, subtopics: [] },
      { id: 't6', name: 'Family nursing', questions: 110, subtopics: [] },
    ],
  },
];

// Each subject carries its own topics' statistics, as the program sends them.
const TOPIC_STATS = { t1: { answered: 40, mastery: 0.72, wrong: 6 }, t2: { answered: 10, mastery: 0.35, wrong: 0 }, t3: { answered: 0, mastery: 0, wrong: 0 } };

export function studyReply(over = {}) {
  const { overview = {}, settings = {} } = over;
  return {
    overview: {
      exam: { id: EXAM_ID, name: 'Nursing Licensure Examination', shortName: 'NLE', major: 3, minor: 2, pvpEnabled: false },
      exams: [{ id: EXAM_ID, shortName: 'NLE' }],
      subjects: subjects.map((s) => ({ ...s, topicStats: Object.fromEntries(s.topics.filter((t) => TOPIC_STATS[t.id]).map((t) => [t.id, TOPIC_STATS[t.id]])) })),
      active: [],
      remote: [],
      counts: { bookmarks: 12, mistakes: 31, sessions: 1 },
      duelRank: null,
      random: null,
      ...overview,
    },
    settings: { currentStreak: 6, defaultPracticeReveal: false, defaultRandomReveal: true, ...settings },
  };
}

// The routes of a ready account plus the given study replies.
export function studyConfig(routes = {}, extra = {}) {
  return { account: ready(), routes: { ...readyRoutes(extra.settings ?? {}), ...routes }, ...extra.config };
}

export function ok(body = { ok: true }) {
  return { status: 200, body };
}

export function fail(status, error) {
  return { status, body: { error } };
}

// Calls of app_call to `path` made so far, their bodies in order.
export function bodiesOf(page, path) {
  return page.evaluate((p) => window.__mock.calls.filter((c) => c.cmd === 'app_call' && c.args.path === p).map((c) => c.args.body), path);
}
