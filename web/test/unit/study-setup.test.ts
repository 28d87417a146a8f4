import { describe, expect, it } from 'vitest';
import { chapterNumeral, estimateMinutes, MOCK_DURATION, mistakesLength, mistakesLengthOf, practiceLength, randomMockBounds, randomPresetLength, stickyTop } from '../../src/screens/setup/setupModel';
import { mistakeTopics } from '../../src/screens/setup/MistakesSetup';
import { finishDialogText, quizKicker, readQuizView, returnPath, scorePercent, togglePick } from '../../src/screens/quiz/quizModel';
import { greetingPart, readStudy, remoteTitle, resumeTitle } from '../../src/screens/study/studyData';

const enabled = (r: { presets: { value: number; enabled: boolean }[] }) => r.presets.filter((p) => p.enabled).map((p) => p.value);

describe('lengths of the setups', () => {
  it.each([
    [3, [3], 3, 3, 3],
    [4, [4], 4, 4, 4],
    [5, [5], 5, 5, 5],
    [23, [5, 10, 20], 20, 5, 23],
    [12, [5, 10], 10, 5, 12],
    [500, [5, 10, 20, 30, 50], 20, 5, 200],
  ])('mistakes %i: presets %j, default %i, custom %i…%i', (b, on, def, lo, hi) => {
    const r = mistakesLength(b);
    expect(enabled(r)).toEqual(on);
    expect(r.defaultPreset).toBe(def);
    expect([r.customMin, r.customMax]).toEqual([lo, hi]);
  });
  it('mistakes: only [B] below five, and lengths are capped at B and never 0', () => {
    expect(mistakesLength(3).presets).toEqual([{ value: 3, enabled: true }]);
    expect(mistakesLength(23).presets.map((p) => p.value)).toEqual([5, 10, 20, 30, 50]);
    expect(mistakesLengthOf(50, 0, 23)).toBe(23);
    expect(mistakesLengthOf('custom', 999, 23)).toBe(23);
    expect(mistakesLengthOf(5, 0, 0)).toBe(1);
  });
  it('random with a pool of 4: custom 4…4, preset 10 sends 4', () => {
    expect(randomMockBounds(4, false)).toEqual({ min: 4, max: 4 });
    expect(randomPresetLength(10, 4)).toBe(4);
    expect(randomMockBounds(900, false)).toEqual({ min: 5, max: 200 });
  });
  it('mock with a pool of 300: length up to 250, duration up to 360', () => {
    expect(randomMockBounds(300, true)).toEqual({ min: 5, max: 250 });
    expect(MOCK_DURATION).toEqual({ min: 5, max: 360, step: 5, initial: 60 });
  });
  it('practice: presets above w are disabled only for the wrong pool', () => {
    expect(enabled(practiceLength(3, 'all'))).toEqual([5, 10, 15, 20, 30]);
    expect(enabled(practiceLength(12, 'wrong'))).toEqual([5, 10]);
    const r = practiceLength(3, 'all');
    expect([r.customMin, r.customMax, r.defaultPreset]).toEqual([3, 3, 15]);
    expect(practiceLength(900, 'all').customMax).toBe(200);
  });
  it.each([
    [0, 1],
    [1, 1],
    [15, 13],
    [250, 208],
  ])('estimate for %i questions is %i minutes', (q, m) => {
    expect(estimateMinutes(q)).toBe(m);
  });
  it('chapter numerals, and the setup pane offset', () => {
    expect([0, 3, 11, 12].map(chapterNumeral)).toEqual(['I', 'IV', 'XII', '13']);
    expect(stickyTop(800, 500)).toBe(24);
    expect(stickyTop(800, 900)).toBe(-124);
  });
});

describe('mistake topics', () => {
  const items = [
    { questionId: 'a', subjectId: 's2', subject: 'Pharmacology', topicId: 't9', topic: 'Dosage' },
    { questionId: 'b', subjectId: 's1', subject: 'Fundamentals', topicId: 't2', topic: 'Vital signs' },
    { questionId: 'c', subjectId: 's1', subject: 'Fundamentals', topicId: 't1', topic: 'Asepsis' },
    { questionId: 'd', subjectId: 's1', subject: 'Fundamentals', topicId: 't2', topic: 'Vital signs' },
  ];
  it('counts per topic, sorts by subject then topic and names them with the subject for all subjects', () => {
    expect(mistakeTopics(items, true).map((t) => [t.name, t.questions])).toEqual([
      ['Fundamentals · Asepsis', 1],
      ['Fundamentals · Vital signs', 2],
      ['Pharmacology · Dosage', 1],
    ]);
    expect(mistakeTopics(items, false)[0].name).toBe('Asepsis');
    expect(mistakeTopics('nonsense', true)).toEqual([]);
  });
});

describe('quiz rules', () => {
  const base = readQuizView({ id: 'q', mode: 'practice', subject: { id: 's1', name: 'Pharmacology' }, topic: { id: 't1', name: 'Dosage' } });
  it.each([
    [{}, 'PRACTICE · PHARMACOLOGY', '/study/practice/s1?topic=t1'],
    [{ topic: null }, 'PRACTICE · PHARMACOLOGY', '/study/practice/s1'],
    [{ subject: null, topic: null }, 'PRACTICE · ALL SUBJECTS', '/study'],
    [{ mode: 'mock', topic: null }, 'MOCK · PHARMACOLOGY', '/study/mock?subject=s1'],
    [{ mode: 'random', subject: null }, 'RANDOM · ALL SUBJECTS', '/study/random'],
    [{ mode: 'mistakes' }, 'MISTAKES · PHARMACOLOGY', '/review/mistakes'],
    [{ source: 'bookmarks' }, 'PRACTICE · BOOKMARKS · PHARMACOLOGY', '/review/bookmarks'],
    [{ source: 'question', mode: 'mistakes' }, 'MISTAKES · RE-ATTEMPT', '/review/mistakes'],
    [{ source: 'session', mode: 'mistakes', fromSession: 'a b' }, 'MISTAKES · RETRY', '/review/history?id=a%20b'],
    [{ guided: { phase: 'post', conversationId: 'c1', toolCallId: 't' } }, 'GUIDED PATH · POST-QUIZ', '/tutor/c1'],
  ])('%j → %s, leaving to %s', (over, kicker, back) => {
    const q = { ...base, ...over };
    expect(quizKicker(q)).toBe(kicker);
    expect(returnPath(q)).toBe(back);
  });
  it('picks: single replaces, select_n stops at its count, sata takes all', () => {
    const item = (type: string, selectCount: number | null = null) => ({ ...readQuizView({ items: [{ type, selectCount, options: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] }] }).items[0] });
    expect(togglePick(item('single'), ['a'], 'b')).toEqual(['b']);
    const two = item('select_n', 2);
    const full = ['a', 'b'];
    expect(togglePick(two, full, 'c')).toBe(full);
    expect(togglePick(two, full, 'a')).toEqual(['b']);
    expect(togglePick(item('sata'), full, 'c')).toEqual(['a', 'b', 'c']);
  });
  it('finish texts and the percent', () => {
    expect(finishDialogText(3, 'mock')).toEqual({ title: 'Submit with 3 blank?', message: 'You have 3 questions still blank. They will be marked wrong.' });
    expect(finishDialogText(1, 'practice').message).toBe('You have 1 question still blank. They will be marked wrong.');
    expect(finishDialogText(0, 'mock').title).toBe('Submit your exam?');
    expect(finishDialogText(0, 'random').title).toBe('Finish this drill?');
    expect(scorePercent(0, 0)).toBe(0);
    expect(scorePercent(2, 3)).toBe(67);
  });
  it('a view of the wrong shape reads as an empty attempt instead of throwing', () => {
    const v = readQuizView({ items: 'x', flagged: [1, 'a'], subject: 'Legacy name', exam: null });
    expect(v.items).toEqual([]);
    expect(v.flagged).toEqual([1]);
    expect(v.subject).toEqual({ id: '', name: 'Legacy name' });
  });
});

describe('study titles', () => {
  const study = readStudy({
    overview: {
      subjects: [{ id: 's1', name: 'Fundamentals', topics: [{ id: 't1', name: 'Vital signs' }] }],
    },
  });
  const q = (over: object) => ({ id: 'x', mode: 'practice', scopeId: '', subjectId: '', topicId: '', answered: 0, total: 0, ...over });
  it.each([
    [{ mode: 'practice', topicId: 't1' }, 'Vital signs'],
    [{ mode: 'practice', topicId: 'gone' }, 'Quiz'],
    [{ mode: 'mistakes', scopeId: 'r:abc', subjectId: 'zz', topicId: 'yy' }, 'Retry · missed questions'],
    [{ mode: 'mistakes', scopeId: 'r:abc', subjectId: 's1' }, 'Retry · Fundamentals'],
    [{ mode: 'mistakes', scopeId: 'e:all' }, 'All subjects'],
    [{ mode: 'mock', subjectId: 's1' }, 'Fundamentals'],
  ])('resume %j → %s', (over, title) => {
    expect(resumeTitle(study, q(over))).toBe(title);
  });
  it('remote titles fall back to the quiz title', () => {
    const r = { sessionId: 'r', mode: 'random', subjectId: 'gone', topicId: '', title: 'Pharma mix', answered: 1, total: 2 };
    expect(remoteTitle(study, r)).toBe('Pharma mix');
    expect(remoteTitle(study, { ...r, title: '' })).toBe('Quiz');
    expect(remoteTitle(study, { ...r, mode: 'mistakes', subjectId: '' })).toBe('All subjects');
  });
  it("reads each subject's topic statistics", () => {
    const s = readStudy({
      overview: {
        subjects: [
          { id: 's1', topics: [{ id: 't1' }], topicStats: { t1: { answered: 4, mastery: 0.5, wrong: 2 } } },
          { id: 's2', topics: [{ id: 't2' }], topicStats: { t2: { answered: 1, mastery: 1, wrong: 0 } } },
        ],
      },
    });
    expect(s.topicStats).toEqual({ t1: { answered: 4, mastery: 0.5, wrong: 2 }, t2: { answered: 1, mastery: 1, wrong: 0 } });
  });
  it('greeting parts', () => {
    expect([null, 0, 11, 12, 17, 18, 23].map(greetingPart)).toEqual(['today', 'this morning', 'this morning', 'this afternoon', 'this afternoon', 'this evening', 'this evening']);
  });
});
