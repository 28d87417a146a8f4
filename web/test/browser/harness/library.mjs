// Replies of the library, flashcard and community paths for the browser tests, in the shapes the
// native side answers, and the page-side routes that answer by request body.
import { EXAM_ID } from './study.mjs';

export const NOW = new Date('2026-05-04T09:30:00+08:00').getTime();
const DAY = 86_400_000;

export const librarySubjects = [
  { id: 's1', name: 'Fundamentals of Nursing' },
  { id: 's2', name: 'Community Health Nursing' },
];

export function libTest(id, over = {}) {
  return {
    id,
    title: `Test ${id}`,
    subjectId: 's1',
    subjectName: 'Fundamentals of Nursing',
    topicName: 'Vital signs',
    isNew: false,
    createdAt: NOW - 2 * DAY,
    updatedAt: NOW - 2 * DAY,
    folderId: null,
    examCode: 'nle',
    sourceListingId: null,
    sourceVersion: null,
    published: null,
    testType: 'quiz',
    questionCount: 3,
    pointsPossible: 3,
    attemptCount: 0,
    bestCorrect: null,
    ...over,
  };
}

export function libDeck(id, over = {}) {
  return {
    id,
    title: `Deck ${id}`,
    subjectId: 's1',
    subjectName: 'Fundamentals of Nursing',
    topicName: 'General',
    isNew: false,
    createdAt: NOW - 2 * DAY,
    updatedAt: NOW - 2 * DAY,
    folderId: null,
    examCode: 'nle',
    sourceListingId: null,
    sourceVersion: null,
    published: null,
    cardCount: 10,
    mastery: { new: 10, learning: 0, almost: 0, mastered: 0 },
    due: 0,
    ...over,
  };
}

export function folder(id, kind, name, parentId = null) {
  return { id, kind, name, parentId };
}

export function storedQuestion(i, over = {}) {
  return {
    stem: `Question ${i + 1}: which pulse site is checked first?`,
    type: 'single',
    stemImage: '',
    explanation: 'The carotid is the most reliable central pulse.',
    explanationImage: '',
    options: [
      { text: 'Carotid', is_correct: true },
      { text: 'Radial', is_correct: false },
      { text: 'Pedal', is_correct: false },
      { text: 'Apical', is_correct: false },
    ],
    ...over,
  };
}

export function card(id, over = {}) {
  return {
    id,
    front: `Front of ${id}`,
    back: `Back of ${id}`,
    sortOrder: 0,
    cardType: 'normal',
    occlusionGroupId: null,
    occlusionImagePath: null,
    occlusionMaskJson: null,
    targetMaskId: null,
    state: 1,
    step: 0,
    stability: null,
    difficulty: null,
    due: NOW,
    lastReview: null,
    firstReviewedAt: null,
    updatedAt: NOW - DAY,
    ...over,
  };
}

// A whole library: its index and the details of its items, answered by `libraryRoutes`.
export function library({ tests = [], decks = [], folders = [], items = {}, cards = {}, examId = EXAM_ID } = {}) {
  return {
    index: { exams: [{ id: EXAM_ID, code: 'nle', name: 'Nursing Licensure Examination', subjects: librarySubjects }], folders, tests, decks },
    examId,
    items,
    cards,
  };
}

// Page side: "local/library" answers the index and the selected item's detail from window.__lib;
// "/api/telv/library/op" answers ok (or window.__opReply) and records nothing more than the mock does.
export function installLibraryRoutes(lib) {
  window.__lib = lib;
  const detailOf = (shelf, sel) => {
    const L = window.__lib;
    if (shelf === 'tests') {
      const t = L.index.tests.find((x) => x.id === sel);
      if (!t) return { test: null, deck: null };
      const items = L.items[sel] ?? [];
      return { test: { test: t, items, images: L.images ?? {}, version: 'v'.repeat(32), labelStyle: 'letter', publishedCurrent: L.current?.[sel] ?? false }, deck: null };
    }
    const d = L.index.decks.find((x) => x.id === sel);
    if (!d) return { test: null, deck: null };
    return { test: null, deck: { deck: d, cards: L.cards[sel] ?? [], images: L.images ?? {}, publishedCurrent: L.current?.[sel] ?? false } };
  };
  window.__mock.setRoute('local/library', (b) => ({ status: 200, body: { index: window.__lib.index, examId: window.__lib.examId, ...detailOf(b.shelf, b.sel) } }));
  window.__mock.setRoute('/api/telv/library/op', (b) => {
    const r = window.__opReply;
    if (typeof r === 'function') return r(b);
    return r ?? { status: 200, body: { ok: true } };
  });
}
