// The study hub, the exam switch and the quiz setups in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, fail, ok, quizView, studyConfig, studyReply } from './harness/study.mjs';

const session = browserSuite();


const CLOCK = new Date('2026-05-04T09:30:00+08:00').getTime();

async function open(path, routes = {}, options = {}) {
  const o = await session.open(path, studyConfig({ 'local/study': ok(studyReply()), ...routes }, { settings: options.settings }), {
    context: { timezoneId: 'Asia/Manila' },
    clock: CLOCK,
    ...options,
  });
  return o;
}

// A start (or resume) route that answers {activeId} unless the body asks to replace.
const conflictUntilReplace = (path) => ({
  init: (p) => {
    window.__mock.setRoute(p, (b) => (b.replace ? { status: 200, body: { id: 'quiz-new' } } : { status: 200, body: { activeId: 'quiz-old' } }));
  },
  initArg: path,
});

describe('study hub', () => {
  for (const [theme, size] of [
    ['dark', null],
    ['light', null],
    ['dark', { width: 960, height: 640 }],
  ]) {
    it(`lays out the hub (${theme}${size ? ', 960' : ''})`, async () => {
      const active = [{ id: 'a1', mode: 'mock', scopeId: 's1', subjectId: 's1', topicId: '', answered: 12, total: 50 }];
      const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { active, exam: { ...studyReply().overview.exam, pvpEnabled: true }, duelRank: { tier: 2, stars: 3 } } })) }, { settings: { theme }, viewport: size ?? undefined });
      await page.getByRole('heading', { name: /What's our plan/ }).waitFor();
      assert.equal(await page.locator('.hub-head h1').innerText(), "What's our plan this morning?");
      assert.equal(await page.locator('.streak-pill').textContent(), '6-day streak');
      assert.equal(await page.locator('.exam-card .help').textContent(), '2 subjects · 1,730 questions · Edition v3.2');
      assert.equal(await page.locator('.mode-card').count(), 4);
      assert.match(await page.locator('.tier-chip').textContent(), /^EXPERT ★★★$/);
      assert.equal(await page.locator('.resume-row .tag').first().textContent(), 'MOCK EXAM');
      await screenshot(page, `study-hub-${theme}${size ? '-960' : ''}`);
    });
  }

  it('two exams show one "Switch exam" chip; it switches and lands on /study without the switch address in history', async () => {
    const exams = [{ id: 'e-nle', shortName: 'NLE' }, { id: 'e-cle', shortName: 'CLE' }];
    const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { exams } })), 'local/active-exam': ok() });
    const chips = page.locator('.switch-card .chip');
    await chips.first().waitFor();
    assert.deepEqual(await chips.allTextContents(), ['CLE']);
    const len = await page.evaluate(() => history.length);
    await chips.first().click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === 'local/active-exam'));
    await page.waitForURL(session.origin + '/study');
    await page.locator('.hub').waitFor();
    assert.deepEqual(await bodiesOf(page, 'local/active-exam'), [{ exam: 'e-cle' }]);
    assert.equal(await page.evaluate(() => history.length), len + 1);
    const reads = (await bodiesOf(page, 'local/study')).length;
    assert.ok(reads >= 2, 'the hub read the overview again');
  });

  it('seven active quizzes show the newest five; an "r:" retry with unknown names is "Retry · missed questions"', async () => {
    const active = Array.from({ length: 7 }, (_, i) => ({ id: `a${i}`, mode: 'mistakes', scopeId: i === 0 ? 'r:xyz' : 's1', subjectId: i === 0 ? 'gone' : 's1', topicId: i === 0 ? 'gone' : '', answered: i, total: 10 }));
    const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { active } })) });
    const rows = page.locator('.resume-list a.resume-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 5);
    assert.equal(await rows.first().locator('.resume-title').textContent(), 'Retry · missed questions');
    assert.equal(await rows.first().getAttribute('href'), '/quiz/a0');
    // No duel for this exam: three mode cards.
    assert.deepEqual(await page.locator('.mode-title').allTextContents(), ['Practice', 'Random', 'Mock Exam']);
  });

  it('a remote resume answered {activeId} asks first; cancelling sends nothing more, confirming resends with replace', async () => {
    const remote = [{ sessionId: 'r1', mode: 'practice', subjectId: 's1', topicId: 't1', title: 'x', answered: 3, total: 20 }];
    const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { remote } })), 'local/quiz': ok(quizView({ id: 'quiz-new' })) }, conflictUntilReplace('/api/telv/quiz/resume'));
    const row = page.getByRole('button', { name: /Vital signs/ });
    await row.click();
    const d = page.getByRole('alertdialog', { name: 'Replace your quiz here?' });
    await d.waitFor();
    await d.getByRole('button', { name: 'Cancel' }).click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/resume'), [{ sessionId: 'r1', replace: false }]);
    await row.click();
    await page.getByRole('button', { name: 'Continue this one' }).click();
    await page.waitForURL(session.origin + '/quiz/quiz-new');
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/resume'), [
      { sessionId: 'r1', replace: false },
      { sessionId: 'r1', replace: false },
      { sessionId: 'r1', replace: true },
    ]);
  });

  it('a failed remote resume toasts and reads the lists again', async () => {
    const remote = [{ sessionId: 'r1', mode: 'random', subjectId: 's2', topicId: '', title: 'x', answered: 3, total: 20 }];
    const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { remote } })), '/api/telv/quiz/resume': fail(413, 'too_large') });
    await page.getByRole('button', { name: /Community Health Nursing/ }).click();
    await page.getByText('That quiz is too long to continue here.').waitFor();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.args?.path === 'local/study').length >= 2);
  });

  it('outside the shell the hub and the random setup run on the preview samples', async () => {
    const o = await session.open('/study?access=ready', null);
    await o.page.locator('.resume-list a.resume-row').waitFor();
    assert.equal(await o.page.locator('.resume-title').first().textContent(), 'Vital signs');
    await o.page.goto(session.origin + '/study/random?access=ready');
    await o.page.getByText('your last 50 answers').waitFor();
    await o.page.goto(session.origin + '/quiz/preview-quiz?access=ready');
    await o.page.getByText('PRACTICE · FUNDAMENTALS OF NURSING').waitFor();
  });

  it('without an exam the hub points to the exams screen', async () => {
    const { page } = await open('/study', { 'local/study': ok(studyReply({ overview: { exam: null, exams: [], subjects: [] } })) });
    await page.getByRole('heading', { name: 'No exams yet' }).waitFor();
    assert.equal(await page.getByRole('link', { name: 'Exams on this computer' }).last().getAttribute('href'), '/exams');
  });
});

describe('quiz setups', () => {
  for (const [theme, size] of [
    ['dark', null],
    ['light', null],
    ['light', { width: 960, height: 640 }],
  ]) {
    it(`practice topics lay out (${theme}${size ? ', 960' : ''})`, async () => {
      const { page } = await open('/study/practice/s1?topic=t2', {}, { settings: { theme }, viewport: size ?? undefined });
      await page.getByText('Compose the').waitFor();
      assert.equal(await page.locator('.setup-pane .kicker').first().textContent(), 'PRACTICE · FUNDAMENTALS OF NURSING · 02');
      assert.equal(await page.locator('.setup-topic').textContent(), 'Pain assessment');
      await screenshot(page, `practice-topics-${theme}${size ? '-960' : ''}`);
    });
  }

  it('a topic with 3 questions and no wrong answers: "Wrong only" disabled, presets enabled, the start sends the preset', async () => {
    const { page } = await open('/study/practice/s1?topic=t3', { '/api/telv/quiz/start': ok({ id: 'quiz-9' }), 'local/quiz': ok(quizView({ id: 'quiz-9' })) });
    await page.getByText('Compose the').waitFor();
    assert.ok(await page.getByRole('radio', { name: 'Wrong only (0)' }).isDisabled());
    const presets = page.getByRole('radiogroup', { name: 'Length' }).getByRole('radio');
    for (const p of await presets.all()) assert.ok(await p.isEnabled());
    await page.getByRole('radio', { name: '30' }).click();
    await page.getByRole('radio', { name: /At the end/ }).click();
    assert.equal(await page.locator('.setup-status').textContent(), '30 q · all · ≈25m');
    await page.getByRole('button', { name: 'Begin drill' }).click();
    await page.waitForURL(session.origin + '/quiz/quiz-9');
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/start'), [{ mode: 'practice', examId: 'e-nle', topicId: 't3', pool: 'all', length: 30, reveal: 'end' }]);
  });

  it('a start answered {activeId} opens "You have one in progress"; "Start over" resends with replace', async () => {
    const { page } = await open('/study/random?subject=s2', { 'local/quiz': ok(quizView({ id: 'quiz-new' })) }, conflictUntilReplace('/api/telv/quiz/start'));
    await page.getByRole('button', { name: 'Begin spread' }).click();
    const d = page.getByRole('alertdialog', { name: 'You have one in progress' });
    await d.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Resume');
    await screenshot(page, 'random-conflict-dark');
    await d.getByRole('button', { name: 'Start over' }).click();
    await page.waitForURL(session.origin + '/quiz/quiz-new');
    const body = { mode: 'random', examId: 'e-nle', subjectId: 's2', topicIds: [], length: 20, reveal: 'end' };
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/start'), [body, { ...body, replace: true }]);
    assert.deepEqual((await bodiesOf(page, 'local/study'))[0], { random: true });
  });

  it('"empty_pool" toasts "No questions match that choice yet."; no topic selected disables the start', async () => {
    const { page } = await open('/study/mock?subject=s1', { '/api/telv/quiz/start': fail(400, 'empty_pool') });
    const begin = page.getByRole('button', { name: 'Begin exam' });
    await begin.click();
    await page.locator('.toast.bad').getByText('No questions match that choice yet.').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/start'), [{ mode: 'mock', examId: 'e-nle', subjectId: 's1', topicIds: [], length: 20, durationMin: 60 }]);
    await page.locator('.topic-toggle').click();
    await page.getByRole('button', { name: 'Clear' }).click();
    assert.equal(await page.locator('.topic-toggle-count').textContent(), '0 of 3 topics');
    assert.ok(await begin.isDisabled());
    await page.getByRole('checkbox', { name: /Asepsis/ }).check();
    assert.equal(await page.locator('.topic-toggle').innerText(), '1 of 3 topics\nAsepsis');
    // A pool of 3: the length stepper sits at 3 and cannot move.
    assert.equal(await page.locator('.stepper-value').first().textContent(), '3');
    assert.ok(await page.getByRole('button', { name: 'More questions' }).isDisabled());
    await screenshot(page, 'mock-setup-dark');
  });

  it('a random setup with a quiz in progress offers resume and start over only', async () => {
    const active = [{ id: 'r9', mode: 'random', scopeId: 's1', subjectId: 's1', topicId: '', answered: 4, total: 20 }];
    const { page } = await open('/study/random', { 'local/study': ok(studyReply({ overview: { active } })) });
    await page.getByRole('link', { name: 'Resume · 4/20', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Start over' }).count(), 1);
    assert.ok(await page.getByRole('radio', { name: '50' }).isDisabled());
    assert.equal(await page.getByText('You have one in progress (4/20). Finish it, or start over to change the terms.').count(), 1);
  });

  it('mistakes: 23 unresolved give presets 5, 10, 20 with 20 chosen', async () => {
    const items = Array.from({ length: 23 }, (_, i) => ({ questionId: `m${i}`, subjectId: 's1', subject: 'Fundamentals of Nursing', topicId: i < 20 ? 't1' : 't2', topic: i < 20 ? 'Vital signs' : 'Pain assessment', stem: 'x', at: 1 }));
    const { page } = await open('/review/mistakes/setup?subject=s1', {
      'local/review': ok({ exam: { id: 'e-nle', labelStyle: 'letter' }, items, subject: null, selected: null, question: null }),
      '/api/telv/quiz/start': ok({ id: 'quiz-m' }),
      'local/quiz': ok(quizView({ id: 'quiz-m' })),
    });
    await page.getByText('Compose the').waitFor();
    const on = [];
    for (const r of await page.getByRole('radiogroup', { name: 'Length' }).getByRole('radio').all()) {
      if ((await r.textContent()) !== 'Custom' && (await r.isEnabled())) on.push(await r.textContent());
    }
    assert.deepEqual(on, ['5', '10', '20']);
    assert.equal(await page.getByRole('radio', { name: '20' }).getAttribute('aria-checked'), 'true');
    await screenshot(page, 'mistakes-setup-dark');
    await page.getByRole('button', { name: 'Begin review' }).click();
    await page.waitForURL(session.origin + '/quiz/quiz-m');
    assert.deepEqual(await bodiesOf(page, 'local/review'), [{ kind: 'mistakes', subject: 's1', full: false }]);
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/start'), [{ mode: 'mistakes', examId: 'e-nle', subjectId: 's1', topicIds: [], length: 20, slice: 'freshest', reveal: 'each' }]);
  });

  it('the chapters list numbers the subjects', async () => {
    const { page } = await open('/study/practice');
    await page.getByText('CHAPTER I', { exact: true }).waitFor();
    assert.deepEqual(await page.locator('.chapter-name').allTextContents(), ['Fundamentals of Nursing', 'Community Health Nursing']);
    assert.equal(await page.locator('.chapters-head').innerText(), 'CHAPTERS\nII TOTAL');
  });
});
