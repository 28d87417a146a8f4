import { describe, expect, it } from 'vitest';
import {
  cardStatus,
  creationLabel,
  deckMeta,
  dueLabel,
  folderChoices,
  folderSet,
  insertPictureText,
  libraryErrorText,
  nameValid,
  normalizeName,
  questionPreview,
  cardPreview,
  readStoredQuestion,
  subjectChips,
  testMeta,
  testPointsTotal,
  type LibFolder,
  type QuestionForm,
} from '../../src/screens/library/libraryModel';
import { changeType, markCorrect, newQuestionForm, validateQuestion } from '../../src/screens/library/questionForm';
import { bytesToBase64, fitSize } from '../../src/screens/library/picture';
import { defaultMockMinutes, localPoints, maxPicks, pickOption, shuffledOrder } from '../../src/screens/testplayer/testModel';

process.env.TZ = 'Asia/Manila';

const DAY = 86_400_000;
const NOW = new Date('2026-05-04T09:30:00+08:00').getTime();

const q = (over: Partial<QuestionForm> & { correct?: number[]; n?: number }): QuestionForm => {
  const n = over.n ?? 4;
  const correct = over.correct ?? [];
  const { correct: _c, n: _n, ...rest } = over;
  return {
    ...newQuestionForm(),
    stem: 'Which?',
    options: Array.from({ length: n }, (_, i) => ({ text: `O${i}`, isCorrect: correct.includes(i), image: null })),
    ...rest,
  };
};

describe('cards and items', () => {
  it.each([
    ['review with stability 21', { state: 2, stability: 21, firstReviewedAt: 1 }, 'mastered'],
    ['review with stability 20.9', { state: 2, stability: 20.9, firstReviewedAt: 1 }, 'almost'],
    ['review without stability', { state: 2, stability: null, firstReviewedAt: 1 }, 'almost'],
    ['never reviewed', { state: 1, stability: null, firstReviewedAt: null }, 'new'],
    ['relearning', { state: 3, stability: 40, firstReviewedAt: 5 }, 'learning'],
    ['learning', { state: 1, stability: 2, firstReviewedAt: 5 }, 'learning'],
  ] as const)('a card %s is %s', (_name, card, status) => {
    expect(cardStatus(card)).toBe(status);
  });

  it.each([
    ['ten new cards', { cardCount: 10, mastery: { new: 10, learning: 0, almost: 0, mastered: 0 } }, '10 CARDS · NOT STARTED'],
    ['some past new', { cardCount: 12, mastery: { new: 5, learning: 3, almost: 1, mastered: 3 } }, '12 CARDS · 3/12 MASTERED'],
    ['one card', { cardCount: 1, mastery: { new: 1, learning: 0, almost: 0, mastered: 0 } }, '1 CARD · NOT STARTED'],
    ['grouped digits', { cardCount: 1200, mastery: { new: 0, learning: 0, almost: 0, mastered: 1200 } }, '1,200 CARDS · 1,200/1,200 MASTERED'],
  ])('deck meta: %s', (_n, deck, text) => {
    expect(deckMeta(deck)).toBe(text);
  });

  it.each([
    ['eight one-point questions, best 7 of 2 attempts', { questionCount: 8, attemptCount: 2, bestCorrect: 7, pointsPossible: 8 }, '8 Q · BEST 7/8 · 88% · 2 ATTEMPTS'],
    ['never taken', { questionCount: 8, attemptCount: 0, bestCorrect: null, pointsPossible: 8 }, '8 Q · NOT TAKEN YET'],
    ['no points known: the question count', { questionCount: 4, attemptCount: 1, bestCorrect: 3, pointsPossible: null }, '4 Q · BEST 3/4 · 75% · 1 ATTEMPT'],
    ['nothing possible', { questionCount: 0, attemptCount: 1, bestCorrect: 0, pointsPossible: 0 }, '0 Q · BEST 0/0 · 0% · 1 ATTEMPT'],
  ])('test meta: %s', (_n, t, text) => {
    expect(testMeta(t)).toBe(text);
  });

  it('points: the stored total, else 1 per single, the key count per sata, N per select_n, never below 1', () => {
    const items = [q({ correct: [0] }), q({ type: 'sata', correct: [0, 1, 2] }), q({ type: 'select_n', selectN: 2, correct: [0, 1] }), q({ type: 'sata', correct: [] })];
    expect(testPointsTotal(null, items)).toBe(1 + 3 + 2 + 1);
    expect(testPointsTotal(9, items)).toBe(9);
  });

  it.each([
    [NOW - 10 * 60_000, 'JUST NOW'],
    [NOW + 60_000, 'JUST NOW'],
    [NOW - 5 * 3_600_000, '5H AGO'],
    [NOW - 2 * DAY, 'SAT'],
    [NOW - 40 * DAY, 'MAR 25'],
  ])('created at %i reads %s', (at, text) => {
    expect(creationLabel(at, NOW)).toBe(text);
  });

  it.each([
    ['never reviewed', { due: NOW - DAY, firstReviewedAt: null }, ''],
    ['due now', { due: NOW, firstReviewedAt: 1 }, 'DUE'],
    ['later today', { due: NOW + 6 * 3_600_000, firstReviewedAt: 1 }, 'TODAY'],
    ['tomorrow', { due: NOW + DAY, firstReviewedAt: 1 }, 'TOMORROW'],
    ['in 12 days', { due: NOW + 12 * DAY, firstReviewedAt: 1 }, 'IN 12D'],
    ['in 45 days', { due: NOW + 45 * DAY, firstReviewedAt: 1 }, 'JUN 18'],
  ])('due label %s', (_n, c, text) => {
    expect(dueLabel(c, NOW)).toBe(text);
  });

  it('stored questions keep the snake-case key and select count; camel case is read too; missing texts are empty', () => {
    const stored = readStoredQuestion({ type: 'select_n', select_n: 2, stem: 'S', options: [{ text: 'a', is_correct: true }, { is_correct: 1 }, 'junk'] });
    expect(stored).toEqual({
      stem: 'S',
      type: 'select_n',
      selectN: 2,
      stemImage: null,
      explanation: '',
      explanationImage: null,
      options: [
        { text: 'a', isCorrect: true, image: null },
        { text: '', isCorrect: false, image: null },
        { text: '', isCorrect: false, image: null },
      ],
    });
    expect(readStoredQuestion({ type: 'odd', selectN: 3, options: [{ text: 'x', isCorrect: true }] })).toMatchObject({ type: 'single', selectN: null, options: [{ isCorrect: true }] });
  });
});

describe('shelves, folders and names', () => {
  it('subject chips: "General" last, none when all share one subject', () => {
    expect(subjectChips([{ subjectName: 'General' }, { subjectName: 'General' }])).toEqual([]);
    expect(subjectChips([{ subjectName: 'General' }, { subjectName: 'B' }, { subjectName: 'A' }, { subjectName: 'B' }])).toEqual(['B', 'A', 'General']);
  });

  const folders: LibFolder[] = [
    { id: 'a', kind: 'deck', name: 'A', parentId: null },
    { id: 'b', kind: 'deck', name: 'B', parentId: 'a' },
    { id: 'c', kind: 'deck', name: 'C', parentId: 'b' },
    { id: 'd', kind: 'deck', name: 'D', parentId: null },
    { id: 'e', kind: 'deck', name: 'E', parentId: 'd' },
    { id: 't', kind: 'test', name: 'T', parentId: null },
  ];

  it('moving a folder offers neither it nor anything below it; other shelves never show', () => {
    const choices = folderChoices(folders, 'deck', folderSet(folders, 'a'));
    expect(choices.map((c) => [c.id, c.depth])).toEqual([
      ['d', 0],
      ['e', 1],
    ]);
    expect(folderChoices(folders, 'deck').map((c) => c.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('choices stop 12 levels deep; a loop in synced data is listed once and ends', () => {
    const chain: LibFolder[] = Array.from({ length: 20 }, (_, i) => ({ id: `f${i}`, kind: 'test', name: `F${i}`, parentId: i === 0 ? null : `f${i - 1}` }));
    expect(folderChoices(chain, 'test').map((c) => c.depth)).toEqual(Array.from({ length: 12 }, (_, i) => i));
    const loop: LibFolder[] = [
      { id: 'x', kind: 'test', name: 'X', parentId: 'y' },
      { id: 'y', kind: 'test', name: 'Y', parentId: 'x' },
    ];
    expect(folderChoices(loop, 'test').map((c) => c.id)).toEqual(['x', 'y']);
    expect([...folderSet(loop, 'x')].sort()).toEqual(['x', 'y']);
  });

  it('names collapse and trim their spaces; an unchanged, blank or too long name is not valid', () => {
    expect(normalizeName('  Unit   2 ')).toBe('Unit 2');
    expect(nameValid('Unit   2', 80, 'Unit 2')).toBe(false);
    expect(nameValid('Unit   3', 80, 'Unit 2')).toBe(true);
    expect(nameValid('   ', 80, '')).toBe(false);
    expect(nameValid('x'.repeat(81), 80, '')).toBe(false);
    expect(nameValid('😀'.repeat(80), 80, '')).toBe(true);
  });

  it.each([
    ['a short reason is shown', 'invalid', 'Question 2: Mark exactly one correct option.', 'Question 2: Mark exactly one correct option.'],
    ['a 160-character reason is not', 'invalid', 'x'.repeat(160), 'Check your entries and try again.'],
    ['a known reason has its text', 'invalid', 'cycle', "A folder can't go inside itself."],
    ['no reason', 'invalid', undefined, 'Check your entries and try again.'],
    ['changed', 'changed', undefined, 'This changed on another device. Reload to see the latest, then try again.'],
    ['a damaged download', 'empty_package', undefined, 'That download is damaged. Try again later.'],
    ['anything else', 'busy', undefined, 'Still saving your last change. Try again in a moment.'],
  ])('error text: %s', (_n, code, reason, text) => {
    expect(libraryErrorText(code, reason)).toBe(text);
  });

  it('previews: pictures as 🖼, spaces collapsed, "(picture)" or "—" when nothing is left', () => {
    expect(questionPreview('  What is\n\n![](t/a.webp)  shown? ')).toBe('What is 🖼 shown?');
    expect(questionPreview('![](t/a.webp)')).toBe('🖼');
    expect(questionPreview('   ')).toBe('(picture)');
    expect(cardPreview('')).toBe('—');
  });
});

describe('editors', () => {
  it.each([
    ['a blank stem without a picture', q({ stem: '  ', correct: [0] }), 'Write the question stem.'],
    ['one option', q({ n: 1, correct: [0] }), 'Use 2–10 options.'],
    ['eleven options', q({ n: 11, correct: [0] }), 'Use 2–10 options.'],
    ['an empty option', { ...q({ correct: [0] }), options: [{ text: 'a', isCorrect: true, image: null }, { text: ' ', isCorrect: false, image: null }] }, 'Every option needs text or an image.'],
    ['single with two keys', q({ correct: [0, 1] }), 'Mark exactly one correct option.'],
    ['sata without a key', q({ type: 'sata' }), 'Mark at least one correct option.'],
    ['select_n with N = options', q({ type: 'select_n', selectN: 4, correct: [0, 1, 2, 3] }), 'N must be between 1 and 3.'],
    ['select_n with one key for N = 2', q({ type: 'select_n', selectN: 2, correct: [0] }), 'Mark exactly 2 correct options.'],
    ['select_n with two keys for N = 1', q({ type: 'select_n', selectN: 1, correct: [0, 1] }), 'Mark exactly 1 correct option.'],
  ])('%s', (_n, form, message) => {
    expect(validateQuestion(form)).toBe(message);
  });

  it('valid forms pass: a picture stands in for a stem or an option text', () => {
    expect(validateQuestion(q({ stem: '', stemImage: 't/p.webp', correct: [1] }))).toBeNull();
    const withPicture = q({ correct: [0] });
    withPicture.options[2] = { text: '', isCorrect: false, image: 't/o.webp' };
    expect(validateQuestion(withPicture)).toBeNull();
  });

  it('a three-option select_n takes N 1 or 2 only', () => {
    for (const [n, ok] of [[0, false], [1, true], [2, true], [3, false]] as const) {
      const form = q({ n: 3, type: 'select_n', selectN: n, correct: Array.from({ length: n }, (_, i) => i) });
      expect(validateQuestion(form) === null).toBe(ok);
    }
  });

  it('type changes: sata with three keys to single keeps the first; none to select_n sets N = 2; N stays below the option count', () => {
    expect(changeType(q({ type: 'sata', correct: [1, 2, 3] }), 'single').options.map((o) => o.isCorrect)).toEqual([false, true, false, false]);
    expect(changeType(q({ type: 'sata' }), 'select_n').selectN).toBe(2);
    expect(changeType(q({ type: 'sata', correct: [0, 1, 2, 3] }), 'select_n').selectN).toBe(3);
    expect(changeType(q({ n: 2 }), 'select_n').selectN).toBe(1);
    expect(changeType(q({ type: 'select_n', selectN: 2 }), 'sata').selectN).toBeNull();
  });

  it('marking: single moves the key, the others toggle', () => {
    expect(markCorrect(q({ correct: [0] }), 2).options.map((o) => o.isCorrect)).toEqual([false, false, true, false]);
    expect(markCorrect(q({ type: 'sata', correct: [0] }), 2).options.map((o) => o.isCorrect)).toEqual([true, false, true, false]);
    expect(markCorrect(q({ type: 'sata', correct: [0] }), 0).options.map((o) => o.isCorrect)).toEqual([false, false, false, false]);
  });

  it.each([
    ['at the start of an empty text', '', 0, '![](d/p.webp)\n'],
    ['after a line', 'Front\n', 6, 'Front\n![](d/p.webp)\n'],
    ['in the middle of a line', 'AB', 1, 'A\n![](d/p.webp)\nB'],
  ])('a card picture %s', (_n, text, cursor, out) => {
    expect(insertPictureText(text, cursor, 'd/p.webp').text).toBe(out);
  });

  it.each([
    [4000, 3000, 1280, 960],
    [3000, 4000, 960, 1280],
    [600, 400, 600, 400],
    [5000, 2, 1280, 1],
  ])('%i × %i is drawn at %i × %i', (w, h, ow, oh) => {
    expect(fitSize(w, h)).toEqual({ width: ow, height: oh });
  });

  it('base64 across the 32 KiB pieces matches the whole', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 31) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('test player rules', () => {
  it.each([
    ['select_n N = 2, one right and one wrong', q({ type: 'select_n', selectN: 2, correct: [0, 1] }), [0, 2], { earned: 1, possible: 2, full: false }],
    ['select_n N = 2, both right', q({ type: 'select_n', selectN: 2, correct: [0, 1] }), [1, 0], { earned: 2, possible: 2, full: true }],
    ['select_n without N: the key count', q({ type: 'select_n', correct: [0, 1, 2] }), [0], { earned: 1, possible: 3, full: false }],
    ['sata: wrong picks take points back, never below 0', q({ type: 'sata', correct: [0, 1] }), [0, 2, 3], { earned: 0, possible: 2, full: false }],
    ['sata: all keys', q({ type: 'sata', correct: [0, 1] }), [0, 1], { earned: 2, possible: 2, full: true }],
    ['single right', q({ correct: [2] }), [2], { earned: 1, possible: 1, full: true }],
    ['single wrong', q({ correct: [2] }), [1], { earned: 0, possible: 1, full: false }],
    ['no option marked: the first counts', q({}), [0], { earned: 1, possible: 1, full: true }],
    ['no option marked, another pick', q({}), [1], { earned: 0, possible: 1, full: false }],
    ['blank', q({ correct: [0] }), [], { earned: 0, possible: 1, full: false }],
  ])('local points: %s', (_n, form, picks, points) => {
    expect(localPoints(form, picks)).toEqual(points);
  });

  it('maximum picks: no third pick on a select 2', () => {
    const form = q({ type: 'select_n', selectN: 2, correct: [0, 1] });
    expect(maxPicks(form)).toBe(2);
    const two = pickOption(form, pickOption(form, [], 0), 2);
    expect(two).toEqual([0, 2]);
    expect(pickOption(form, two, 1)).toBe(two);
    expect(pickOption(form, two, 0)).toEqual([2]);
    expect(pickOption(q({ correct: [0] }), [1], 3)).toEqual([3]);
  });

  it.each([
    [23, 25],
    [2, 5],
    [25, 25],
    [400, 360],
  ])('a %i-question mock defaults to %i minutes', (n, minutes) => {
    expect(defaultMockMinutes(n)).toBe(minutes);
  });

  it('Fisher–Yates gives each of the 24 orders of four options equally often (chi-square, 60,000 shuffles)', () => {
    // A fixed-seed generator (mulberry32), so that the check is the shuffle's and never flaky.
    let s = 0x9e3779b9;
    const random = () => {
      s = (s + 0x6d2b79f5) >>> 0;
      let t = s;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const seen = new Map<string, number>();
    const N = 60_000;
    for (let i = 0; i < N; i++) {
      const key = shuffledOrder(4, random).join('');
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
    expect(seen.size).toBe(24);
    const expected = N / 24;
    const chi = [...seen.values()].reduce((sum, o) => sum + (o - expected) ** 2 / expected, 0);
    // 23 degrees of freedom: 49.73 is the 0.1 % critical value.
    expect(chi).toBeLessThan(49.73);
  });
});
