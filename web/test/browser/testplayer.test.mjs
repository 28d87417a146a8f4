// The practice test player in Chromium: options shuffled per visit, picks sent as stored indexes,
// the mock's setup and timer, finishing once, and a failed finish that keeps the run.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, fail, ok, studyConfig } from './harness/study.mjs';
import { installLibraryRoutes, libTest, library, NOW, storedQuestion } from './harness/library.mjs';

const session = browserSuite({ clock: NOW, context: { timezoneId: 'Asia/Manila' } });
const FINISH = '/api/telv/library/test-finish';

const six = (i) =>
  storedQuestion(i, {
    options: ['Carotid', 'Radial', 'Pedal', 'Apical', 'Femoral', 'Brachial'].map((text, k) => ({ text: `${text} ${i + 1}`, is_correct: k === 0 })),
  });

function testReply(test, items, passingPercent = 70) {
  return { detail: { test, items, images: {}, version: 'a'.repeat(32), labelStyle: 'letter', publishedCurrent: false }, passingPercent };
}

const finishReply = (over = {}) => ok({ earned: 2, possible: 3, correct: 2, answered: 3, bestCorrect: 2, ...over });

async function openTest(reply, { theme = 'dark', finish = finishReply() } = {}) {
  const id = reply.detail.test.id;
  const o = await session.open(`/test/${id}`, studyConfig({ 'local/library/test': ok(reply), [FINISH]: finish }, { settings: { theme } }));
  await o.page.locator('.test-page, .test-setup').first().waitFor();
  return o;
}

const optionTexts = (page) => page.locator('.quiz-choices .opt .q-option-body').allTextContents();
const opt = (page, text) => page.locator('.quiz-choices .opt', { hasText: text });

describe('quiz', () => {
  it('two visits show independent option orders; the picks sent are stored indexes', async () => {
    const reply = testReply(libTest('t1', { title: 'Pulse drill' }), [six(0), six(1), six(2)]);
    const orders = [];
    for (let visit = 0; visit < 2; visit++) {
      const { page } = await openTest(reply, { finish: finishReply({ earned: 3, possible: 3, correct: 3, bestCorrect: 3 }) });
      const seen = [];
      // Question 1: its key; question 2: the stored third option; question 3 is left blank by
      // ending the test early.
      seen.push(await optionTexts(page));
      await opt(page, 'Carotid 1').click();
      await page.getByRole('button', { name: 'Check answer' }).click();
      await page.getByText('Correct.').waitFor();
      await page.getByRole('button', { name: 'Next question' }).click();
      seen.push(await optionTexts(page));
      await opt(page, 'Pedal 2').click();
      await page.getByRole('button', { name: 'Check answer' }).click();
      await page.getByText('Not quite.').waitFor();
      orders.push(seen);
      await page.getByRole('button', { name: 'End the test now' }).click();
      await page.getByRole('alertdialog', { name: 'Submit with 1 blank?' }).getByText('You have 1 question still blank. They score zero.').waitFor();
      await page.getByRole('button', { name: 'Submit', exact: true }).click();
      await page.getByText('You passed.').waitFor();
      assert.deepEqual(await bodiesOf(page, FINISH), [{ id: 't1', version: 'a'.repeat(32), picks: [[0], [2], null] }]);
      if (visit === 1) {
        assert.equal(await page.locator('.test-result .kicker').first().textContent(), 'PASSED');
        assert.equal(await page.locator('.test-result .verdict-line').textContent(), '3 of 3 points · 3 fully right · 3/3 answered · passing line 70%');
        assert.deepEqual(await page.locator('.test-result .figure').allInnerTexts(), ['SCORE\n100%', 'BEST\n3/3']);
        assert.deepEqual(await page.locator('.ticks .tick').evaluateAll((ts) => ts.map((t) => t.className)), ['tick good', 'tick bad', 'tick bad']);
      }
    }
    assert.notDeepEqual(orders[0], orders[1]);
  });

  it('verdicts: select_n with one right and one wrong pick is 1 of 2, and a third pick is refused', async () => {
    const q = storedQuestion(0, {
      type: 'select_n',
      select_n: 2,
      options: [
        { text: 'Sodium', is_correct: true },
        { text: 'Potassium', is_correct: true },
        { text: 'Glucose', is_correct: false },
        { text: 'Urea', is_correct: false },
      ],
    });
    const { page } = await openTest(testReply(libTest('t2', { subjectName: 'Fundamentals of Nursing' }), [q, six(1)]), { theme: 'light' });
    assert.equal(await page.locator('.quiz-head .kicker').textContent(), 'LIBRARY · FUNDAMENTALS OF NURSING');
    await opt(page, 'Sodium').click();
    await opt(page, 'Glucose').click();
    assert.ok(await opt(page, 'Urea').isDisabled());
    assert.equal(await page.locator('.foot-note').textContent(), '2 picked. Check to see the answers.');
    await page.locator('.quiz-question').click();
    await page.keyboard.press('Enter');
    await page.getByText('Partly right.').waitFor();
    assert.equal(await page.locator('.score-line').textContent(), '1 of 2 points');
    assert.match(await page.locator('.answer-line').innerText(), /^The answers are Option [A-D] — (Sodium|Potassium); Option [A-D] — (Sodium|Potassium)$/);
    await screenshot(page, 'test-quiz-light');
  });

  it('a failed finish keeps every answer; finishing again sends them all', async () => {
    const reply = testReply(libTest('t3'), [six(0), six(1)]);
    const { page } = await openTest(reply, { finish: fail(503, 'busy') });
    await opt(page, 'Radial 1').click();
    await page.getByRole('button', { name: 'Check answer' }).click();
    await page.getByRole('button', { name: 'Next question' }).click();
    await opt(page, 'Femoral 2').click();
    await page.getByRole('button', { name: 'Check answer' }).click();
    await page.getByRole('button', { name: 'Finish · See score' }).click();
    await page.locator('.toast.bad').getByText('Still saving your last change. Try again in a moment.').waitFor();
    assert.equal(await opt(page, 'Femoral 2').getAttribute('class'), 'opt opt-wrong');
    await page.getByRole('button', { name: 'Previous' }).click();
    assert.equal(await opt(page, 'Radial 1').getAttribute('class'), 'opt opt-wrong');
    await page.evaluate((r) => window.__mock.setRoute('/api/telv/library/test-finish', r), finishReply({ earned: 0, possible: 2, correct: 0, answered: 2, bestCorrect: 1 }));
    await page.getByRole('button', { name: 'Next question' }).click();
    await page.getByRole('button', { name: 'Finish · See score' }).click();
    await page.getByText('Almost. Not yet.').waitFor();
    assert.deepEqual((await bodiesOf(page, FINISH)).map((b) => b.picks), [
      [[1], [4]],
      [[1], [4]],
    ]);
    await page.getByRole('link', { name: 'Back to Library' }).first().waitFor();
  });

  it('a test that is not there, or has no questions, is not found; leaving asks first', async () => {
    const { page } = await session.open('/test/nope', studyConfig({ 'local/library/test': fail(404, 'not_found') }));
    await page.getByText('Nothing here.').waitFor();
    const { page: p2 } = await openTest(testReply(libTest('t4'), [six(0)]));
    await p2.getByRole('button', { name: 'Leave this test' }).click();
    await p2.getByRole('alertdialog', { name: 'Leave this test?' }).getByText("This run isn't saved — you'll start fresh next time.").waitFor();
    await p2.getByRole('button', { name: 'Leave', exact: true }).click();
    await p2.waitForFunction(() => location.pathname + location.search === '/library?shelf=tests&sel=t4');
    const { page: p3 } = await session.open('/test/t5', studyConfig({ 'local/library/test': ok(testReply(libTest('t5'), [])) }));
    await p3.getByText('Nothing here.').waitFor();
  });
});

describe('after a finish', () => {
  it('the library reads afresh instead of showing its cached reply', async () => {
    const t = libTest('t6', { title: 'Pulse drill', questionCount: 1, pointsPossible: 1 });
    const lib = library({ tests: [t], items: { t6: [six(0)] } });
    const { page } = await session.open('/library?shelf=tests&sel=t6', studyConfig({ 'local/library/test': ok(testReply(t, [six(0)])), [FINISH]: finishReply() }), {
      init: installLibraryRoutes,
      initArg: lib,
    });
    await page.getByRole('link', { name: 'Start quiz' }).click();
    await opt(page, 'Carotid 1').click();
    await page.getByRole('button', { name: 'Check answer' }).click();
    await page.getByRole('button', { name: 'Finish · See score' }).click();
    await page.getByText('Almost. Not yet.').waitFor();
    await page.locator('.test-result').getByRole('link', { name: 'Back to Library' }).click();
    await page.locator('.library').waitFor();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'app_call' && c.args.path === 'local/library').length === 2);
  });
});

describe('mock exam', () => {
  it('the setup defaults to the count rounded up to five minutes', async () => {
    const items = Array.from({ length: 23 }, (_, i) => six(i));
    for (const theme of ['dark', 'light']) {
      const { page } = await openTest(testReply(libTest('m1', { testType: 'mock_exam', title: 'Board rehearsal' }), items), { theme });
      assert.equal(await page.locator('.test-setup > .kicker').textContent(), 'MOCK EXAM · 23 QUESTIONS');
      assert.equal(await page.locator('.test-duration-value').textContent(), '25 min');
      await screenshot(page, `test-mock-setup-${theme}`);
    }
  });

  it('a running mock whose time runs out sends its finish exactly once', async () => {
    const items = [six(0), six(1)];
    const { page } = await openTest(testReply(libTest('m2', { testType: 'mock_exam' }), items));
    assert.equal(await page.locator('.test-duration-value').textContent(), '5 min');
    await page.getByRole('button', { name: 'Begin exam' }).click();
    const timer = page.getByRole('timer');
    assert.equal(await timer.getAttribute('aria-label'), '5 minutes left');
    await opt(page, 'Carotid 1').click();
    // No verdict during a mock; a picked question's tick turns grey.
    assert.equal(await page.getByRole('button', { name: 'Check answer' }).count(), 0);
    assert.equal(await page.locator('.foot-note').textContent(), '1 blank · 0 flagged');
    await page.getByRole('button', { name: 'Flag' }).click();
    assert.deepEqual(await page.locator('.ticks .tick').evaluateAll((ts) => ts.map((t) => t.className)), ['tick picked flagged', 'tick']);
    await screenshot(page, 'test-mock-dark');
    await page.clock.runFor(4 * 60_000);
    await page.locator('.quiz-timer.urgent').waitFor();
    await page.clock.runFor(62_000);
    await page.getByText('Almost. Not yet.').waitFor();
    await page.clock.runFor(30_000);
    assert.deepEqual(await bodiesOf(page, FINISH), [{ id: 'm2', version: 'a'.repeat(32), picks: [[0], null] }]);
    assert.equal(await page.getByRole('timer').count(), 0);
  });
});
