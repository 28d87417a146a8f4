// The quiz player and its results in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, fail, finishedView, ok, quizItem, quizView, revealedKey, studyConfig } from './harness/study.mjs';

const session = browserSuite();


const CLOCK = new Date('2026-05-04T09:30:00+08:00').getTime();

async function openQuiz(view, routes = {}, options = {}) {
  const o = await session.open(
    `/quiz/${view.id}`,
    studyConfig({ 'local/quiz': ok(view), '/api/telv/quiz/answer': ok(), '/api/telv/bookmark': ok(), ...routes }, { settings: options.settings }),
    { context: { timezoneId: 'Asia/Manila' }, clock: CLOCK, ...options },
  );
  await o.page.locator('.quiz-page, .results-page').first().waitFor();
  return o;
}

// An answer route that reveals the submitted item with the given key.
function revealOnSubmit(key) {
  return {
    init: (k) => {
      window.__mock.setRoute('/api/telv/quiz/answer', (b) => {
        if (!b.submit) return { status: 200, body: { ok: true } };
        const v = window.__quizItems[b.index];
        return { status: 200, body: { item: { ...v, picks: b.picks, revealed: true, key: k } } };
      });
    },
    initArg: key,
  };
}

const option3 = (page, label) => page.getByRole('radio', { name: new RegExp(`^Option ${label}:`) });
const check = (page, label) => page.getByRole('checkbox', { name: new RegExp(`^Option ${label}:`) });

describe('reveal after each question', () => {
  it('select_n with count 2 ignores a third pick and submits only at two; the revealed item replaces it; Enter moves on', async () => {
    const first = quizItem(0, { type: 'select_n', selectCount: 2, stem: 'Pick the **two** central pulse sites.' });
    const view = quizView({ items: [first, quizItem(1)] });
    const key = revealedKey([first.options[0].id, first.options[3].id], { earned: 1, possible: 2, fullMarks: false, handoutId: 'h1' });
    const { page } = await openQuiz(view, {}, revealOnSubmit(key));
    await page.evaluate((items) => (window.__quizItems = items), view.items);
    assert.equal(await page.locator('.picks-hint').innerText(), 'SELECT 2\n0 of 2 selected');
    const submit = page.getByRole('button', { name: 'Submit answer' });
    await check(page, 'A').click();
    assert.ok(await submit.isDisabled());
    await check(page, 'B').click();
    assert.ok(await submit.isEnabled());
    // The third pick is refused until one is removed.
    await page.keyboard.press('3');
    assert.equal(await check(page, 'C').getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.picks-hint-count').textContent(), '2 of 2 selected');
    assert.equal(await page.locator('.foot-note').textContent(), '2 picked. Submit to see the answers.');
    // Picks stay on this page until submitted.
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/answer'), []);
    await submit.click();
    await page.getByText('Partly right.', { exact: true }).first().waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/answer'), [{ id: 'quiz-1', index: 0, picks: [first.options[0].id, first.options[1].id], submit: true }]);
    const marks = await page.locator('.opt-mark').allTextContents();
    assert.deepEqual(marks, ['+1', '+0', 'missed']);
    assert.equal(await page.locator('.score-line').textContent(), '1 of 2 points · 1 point per correct choice');
    assert.equal(await page.locator('.answer-line').innerText(), 'The answers are Option A — Carotid; Option D — Apical');
    assert.equal(await page.getByRole('link', { name: /Read: Pulse/ }).getAttribute('href'), '/handouts/h1');
    await screenshot(page, 'quiz-each-revealed-dark');
    // "Next question" holds the focus; Enter on a non-button moves on.
    await page.locator('.quiz-question').click();
    await page.keyboard.press('Enter');
    await page.getByText('02 / 2').waitFor();
    const moves = (await bodiesOf(page, '/api/telv/quiz/answer')).filter((b) => b.current);
    assert.deepEqual(moves, [{ id: 'quiz-1', index: 1, current: 1 }]);
  });

  it('key 5 on four options does nothing, key 2 picks B; Enter submits', async () => {
    const view = quizView({ count: 2 });
    const { page } = await openQuiz(view, {}, revealOnSubmit(revealedKey(['q1a'], { earned: 0, fullMarks: false })));
    await page.evaluate((items) => (window.__quizItems = items), view.items);
    await page.keyboard.press('5');
    assert.equal(await page.locator('[aria-checked="true"]').count(), 0);
    assert.equal(await page.locator('.foot-note').textContent(), 'Pick the option you are most certain of.');
    await page.keyboard.press('2');
    assert.equal(await option3(page, 'B').getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('.foot-note').textContent(), 'You picked Option B. Submit to see the answer.');
    await page.keyboard.press('Enter');
    await page.getByText('Not quite.').waitFor();
    assert.deepEqual(await page.locator('.opt-mark').allTextContents(), ['+0']);
    assert.equal(await page.locator('.opt-correct').count(), 1);
    assert.equal(await page.locator('.foot-note').textContent(), 'Marked wrong. The annotation explains the correct choice.');
    await page.setViewportSize({ width: 960, height: 640 });
    await screenshot(page, 'quiz-each-960-dark');
  });

  it('with number labels key 2 picks option 2', async () => {
    const { page } = await openQuiz(quizView({ exam: { id: 'e', labelStyle: 'number' } }));
    await page.keyboard.press('2');
    assert.equal(await option3(page, '2').getAttribute('aria-checked'), 'true');
  });

  it('answer failures: time_up and moved open their dialogs, others toast; the picks stay', async () => {
    const cases = [
      { reply: fail(409, 'time_up'), expect: "Time's up" },
      { reply: fail(409, 'moved'), expect: 'Continued on another device' },
      { reply: fail(503, 'busy'), toast: 'Still saving your last change. Try again in a moment.' },
    ];
    for (const c of cases) {
      const { page } = await openQuiz(quizView(), { '/api/telv/quiz/answer': c.reply });
      await option3(page, 'A').click();
      await page.getByRole('button', { name: 'Submit answer' }).click();
      if (c.expect) {
        await page.getByRole('alertdialog', { name: c.expect }).waitFor();
      } else {
        await page.locator('.toast.bad').getByText(c.toast).waitFor();
        assert.equal(await option3(page, 'A').getAttribute('aria-checked'), 'true');
        assert.ok(await page.getByRole('button', { name: 'Submit answer' }).isEnabled());
      }
    }
  });

  it('a failed bookmark rolls back only the bookmark; a flag stays as set', async () => {
    const { page } = await openQuiz(quizView({ reveal: 'end' }), { '/api/telv/bookmark': fail(503, 'offline') });
    await option3(page, 'C').click();
    await page.getByRole('button', { name: 'Flag', exact: true }).click();
    await page.getByRole('button', { name: 'Bookmark', exact: true }).click();
    await page.locator('.toast.bad').getByText("You're offline. Check your connection and try again.").waitFor();
    assert.equal(await page.getByRole('button', { name: 'Bookmark', exact: true }).getAttribute('aria-pressed'), 'false');
    assert.equal(await page.getByRole('button', { name: 'Flagged', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(await option3(page, 'C').getAttribute('aria-checked'), 'true');
    const answers = await bodiesOf(page, '/api/telv/quiz/answer');
    assert.deepEqual(answers, [
      { id: 'quiz-1', index: 0, picks: ['q1c'] },
      { id: 'quiz-1', index: 0, flagged: true },
    ]);
    assert.deepEqual(await bodiesOf(page, '/api/telv/bookmark'), [{ questionId: 'q1', on: true }]);
  });

  it('a report answered 429 leaves the report tool enabled; a sent one disables it', async () => {
    const { page } = await openQuiz(quizView(), { '/api/telv/report': fail(429, 'daily_limit_reached') });
    const tool = page.getByRole('button', { name: 'Report this question' });
    await tool.click();
    const dialog = page.getByRole('dialog', { name: 'Report this question' });
    const submit = dialog.getByRole('button', { name: 'Submit report' });
    assert.ok(await submit.isDisabled());
    await dialog.getByText('Image problem').click();
    await dialog.getByPlaceholder('Add details (optional)').fill('  the chart is cut  ');
    assert.equal(await dialog.locator('textarea').getAttribute('maxlength'), '1000');
    await screenshot(page, 'quiz-report-dark');
    await submit.click();
    await page.locator('.toast.bad').getByText("You've sent a lot of reports today. Try again tomorrow.").waitFor();
    assert.ok(await tool.isEnabled());
    const [body] = await bodiesOf(page, '/api/telv/report');
    assert.deepEqual(body, { questionId: 'q1', examId: 'e-nle', contentVersion: 4, reason: 'image_problem', comment: 'the chart is cut', selectedOptionIds: [] });

    await page.evaluate(() => window.__mock.setRoute('/api/telv/report', { status: 200, body: { queued: true } }));
    await tool.click();
    await page.getByText('Typo or formatting error').click();
    await page.getByRole('button', { name: 'Submit report' }).click();
    await page.getByText("Report saved. It's sent when you're back online.").waitFor();
    assert.ok(await page.getByRole('button', { name: 'Reported' }).isDisabled());
  });
});

describe('leaving and asking', () => {
  it('the tutor button toasts a failure and opens the conversation on success', async () => {
    const view = quizView({ count: 2 });
    view.items[0] = { ...view.items[0], picks: ['q1a'], revealed: true, key: revealedKey(['q1a']) };
    const { page } = await openQuiz(view, { '/api/telv/tutor/ask': fail(501, 'unavailable') });
    const ask = page.getByRole('button', { name: 'Ask Velmira about this' });
    await ask.click();
    await page.locator('.toast.bad').getByText("That isn't available in the desktop app yet.").waitFor();
    assert.ok(await ask.isEnabled());
    await page.evaluate(() => window.__mock.setRoute('/api/telv/tutor/ask', { status: 200, body: { conversationId: 'c-9' } }));
    await ask.click();
    await page.waitForURL(`${session.origin}/ask/c-9?from=quiz&src=quiz-1&i=0`);
    assert.deepEqual((await bodiesOf(page, '/api/telv/tutor/ask'))[1], { source: 'quiz', quizId: 'quiz-1', index: 0 });
  });

  it('"Leave" of the end layout loads the return path; the close link of a drill goes there too', async () => {
    const { page } = await openQuiz(quizView({ reveal: 'end', mode: 'random' }), { 'local/study': ok({ overview: {}, settings: {} }) });
    await page.getByRole('button', { name: 'Leave this quiz' }).click();
    const d = page.getByRole('alertdialog', { name: 'Leave this quiz?' });
    assert.equal(await d.locator('p').textContent(), 'Your answers are saved. Resume it any time from Study.');
    await d.getByRole('button', { name: 'Leave' }).click();
    await page.waitForURL(`${session.origin}/study/random?subject=s1`);
    const drill = await openQuiz(quizView());
    assert.equal(await drill.page.getByRole('link', { name: 'Leave this drill (it stays saved)' }).getAttribute('href'), '/study/practice/s1?topic=t1');
  });
});

describe('reveal at the end', () => {
  it('three blanks ask "Submit with 3 blank?" in the plural', async () => {
    const { page } = await openQuiz(quizView({ reveal: 'end', mode: 'mock', count: 4, timerSeconds: 3600, remainingMs: 1_800_000 }), {}, { pausedClock: true });
    await option3(page, 'B').click();
    assert.equal(await page.getByRole('button', { name: 'Question 1, answered' }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Question 2, blank' }).count(), 1);
    assert.equal(await page.getByRole('timer').getAttribute('aria-label'), '30 minutes left');
    assert.equal(await page.getByRole('timer').innerText(), '30:00');
    await screenshot(page, 'quiz-end-dark');
    await page.getByRole('button', { name: 'Submit · 3 blank' }).click();
    const d = page.getByRole('alertdialog');
    assert.equal(await d.locator('h2').textContent(), 'Submit with 3 blank?');
    assert.equal(await d.locator('p').textContent(), 'You have 3 questions still blank. They will be marked wrong.');
  });

  it('light theme at both sizes', async () => {
    const view = quizView({ reveal: 'end', mode: 'mock', count: 50, timerSeconds: 3600, remainingMs: 50_000, flagged: [3, 7], currentIndex: 2 });
    view.items[0].picks = ['q1a'];
    view.items[1].picks = ['q2c'];
    const { page } = await openQuiz(view, {}, { settings: { theme: 'light' } });
    await page.waitForSelector('.app.theme-light .quiz-rail');
    assert.match(await page.getByRole('timer').getAttribute('class'), /urgent/);
    await screenshot(page, 'quiz-end-light');
    await page.setViewportSize({ width: 960, height: 640 });
    await screenshot(page, 'quiz-end-960-light');
  });

  it('the timer running out opens the time-up dialog; "See verdict" sends one finish', async () => {
    const done = finishedView({ mode: 'mock', reveal: 'end', timerSeconds: 60 });
    const { page } = await openQuiz(quizView({ reveal: 'end', mode: 'mock', timerSeconds: 60, remainingMs: 2000 }), { '/api/telv/quiz/finish': ok(done) });
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await page.clock.runFor(2500);
    const d = page.getByRole('alertdialog', { name: "Time's up" });
    await d.waitFor();
    await d.getByRole('button', { name: 'See verdict' }).click();
    await page.getByText('THE VERDICT').waitFor();
    const finishes = await bodiesOf(page, '/api/telv/quiz/finish');
    assert.deepEqual(finishes, [{ id: 'quiz-1', tz: 'Asia/Manila' }]);
  });

  it('remainingMs 0 opens "Time\'s up" at once', async () => {
    const { page } = await openQuiz(quizView({ reveal: 'end', mode: 'mock', timerSeconds: 60, remainingMs: 0 }), { '/api/telv/quiz/finish': fail(500, 'failed') });
    await page.getByRole('alertdialog', { name: "Time's up" }).waitFor();
    await screenshot(page, 'quiz-timeup-dark');
  });

  it('a moved view opens the moved dialog and takes no pick', async () => {
    const { page } = await openQuiz(quizView({ reveal: 'end', moved: true }));
    const d = page.getByRole('alertdialog', { name: 'Continued on another device' });
    await d.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Back to Study');
    await page.keyboard.press('Escape');
    await page.keyboard.press('1');
    await d.waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/answer'), []);
  });
});

describe('results', () => {
  it('a finished quiz shows its verdict, record, topics and rows', async () => {
    const view = finishedView({ count: 9, flagged: [1, 4] });
    const { page } = await openQuiz(view);
    await page.getByText('THE VERDICT').waitFor();
    assert.equal(await page.locator('.seal-pct').textContent(), '33%');
    assert.equal(await page.locator('.verdict-heading').innerText(), 'Almost. not yet.');
    assert.equal(await page.locator('.verdict-line').textContent(), 'Threshold 70% · you scored 33%.');
    assert.equal(await page.locator('.record dl').innerText(), 'Mode\nPractice\nTopic\nVital signs\nLength\n9 q\nAnswered\n6 of 9\nScore\n3 / 9\nTime\n12m 34s');
    assert.equal(await page.getByText('2 questions flagged: 2, 5.').count(), 1);
    assert.deepEqual(await page.locator('.chips .chip').allTextContents(), ['All 9', 'Wrong 6', 'Right 3']);
    assert.equal(await page.getByRole('link', { name: 'Drill again' }).getAttribute('href'), '/study/practice/s1?topic=t1');
    await screenshot(page, 'quiz-results-dark');
    await page.getByRole('button', { name: 'Question 3, blank' }).click();
    await page.locator('#q-row-3 .review-row-body').waitFor();
    await page.getByRole('button', { name: 'Right 3' }).click();
    assert.equal(await page.locator('.review-row').count(), 3);
  });

  it('possible 0 shows 0%', async () => {
    const view = finishedView({ count: 3, result: { earned: 0, possible: 0, correct: 0, total: 3 } });
    const { page } = await openQuiz(view, {}, { settings: { theme: 'light' } });
    await page.getByText('THE VERDICT').waitFor();
    assert.equal(await page.locator('.seal-pct').textContent(), '0%');
    assert.equal(await page.locator('.verdict-line').textContent(), 'Threshold 70% · you scored 0%.');
    await screenshot(page, 'quiz-results-light');
    await page.setViewportSize({ width: 960, height: 640 });
    await screenshot(page, 'quiz-results-960-light');
  });

  it('a failed read shows the retry card; 404 the not-found page; moved the moved dialog', async () => {
    const cases = [
      [fail(500, 'failed'), 'We couldn’t open this on your computer just now.'],
      [fail(404, 'not_found'), 'Nothing here.'],
      [fail(409, 'moved'), 'Continued on another device'],
    ];
    for (const [reply, text] of cases) {
      const o = await session.open('/quiz/x', studyConfig({ 'local/quiz': reply }));
      await o.page.getByText(text).waitFor();
    }
  });
});

