// Review screens and analytics in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { bodiesOf, browserSuite, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();
const CLOCK = new Date('2026-05-04T09:30:00+08:00').getTime();
const open = (path, routes, options = {}) => session.open(path, studyConfig(routes), { context: { timezoneId: 'Asia/Manila' }, clock: CLOCK, ...options });

const sessionRow = (id, over = {}) => ({
  id, mode: 'practice', subject: 'Taxation', topic: 'Income tax', startedAt: CLOCK - 3_600_000, endedAt: CLOCK - 3_000_000,
  scoreCorrect: 3, scoreTotal: 5, pointsEarned: 12, pointsPossible: 15, passed: false, passingPercent: 70, durationMs: 600_000, timerSeconds: null, starred: false, ...over,
});

describe('reviews', () => {
  it('sends "/review" with a mistakes tab to its screen in place', async () => {
    const { page } = await open('/review?tab=mistakes&subject=S&q=Q', { 'local/review': ok({ exam: { id: 'e1', labelStyle: 'letter' }, items: [], subject: 'S', selected: null, question: null }) });
    await page.waitForURL(session.origin + '/review/mistakes?subject=S&q=Q');
    assert.equal(await page.evaluate(() => history.length), 2);
    await page.getByText('NO MISTAKES YET').waitFor();
    assert.deepEqual(await bodiesOf(page, 'local/review'), [{ kind: 'mistakes', subject: 'S', q: 'Q' }]);
  });

  it('ignores an unknown mode and a 17-digit cursor, and shows the record', async () => {
    const s = sessionRow('s1', { endedAt: new Date('2026-05-03T00:30:00+08:00').getTime() });
    const reply = { exam: { id: 'e1' }, page: { sessions: [s, sessionRow('s2', { mode: 'mock', passed: true, subject: null, scoreCorrect: 8, scoreTotal: 10, pointsEarned: 8, pointsPossible: 10, endedAt: new Date('2025-11-02T10:00:00+08:00').getTime() })], next: null, outline: { id: 's1', retryCount: 2, topics: [{ topicId: 't', topic: 'Income tax', count: 5 }] } }, selected: s };
    const { page } = await open('/review/history?mode=duel&before=12345678901234567&id=s1', { 'local/history': ok(reply) });
    await page.locator('.session-record').waitFor();
    assert.deepEqual(await bodiesOf(page, 'local/history'), [{ mode: null, starred: false, before: null, id: 's1' }]);
    assert.deepEqual(await page.locator('.session-time').allTextContents(), ['12:30 AM', 'NOV 2, 2025']);
    assert.deepEqual(await page.locator('.day-group-head .kicker').allTextContents(), ['YESTERDAY', 'EARLIER']);
    assert.equal(await page.locator('.session-foot').first().textContent(), '3/5 · 12/15 pts   ·   80%   ·   10m');
    assert.equal(await page.getByRole('button', { name: 'Retry the 2 you missed' }).count(), 1);
    await screenshot(page, 'review-history');
  });

  it('lists at most 300 bookmarks and practises at most 200 of them', async () => {
    const items = Array.from({ length: 450 }, (_, i) => ({ questionId: `q${i}`, subjectId: 'S', subject: 'Taxation', topicId: 't', topic: 'VAT', stem: `Question ${i}`, at: CLOCK - 86_400_000 * 3 }));
    const { page } = await open('/review/bookmarks', { 'local/review': ok({ exam: { id: 'e1', labelStyle: 'letter' }, items, subject: null, selected: null, question: null }), '/api/telv/quiz/start': ok({ id: 'quiz-9' }) });
    await page.locator('.saved-row').first().waitFor();
    assert.equal(await page.locator('.saved-row').count(), 300);
    assert.equal(await page.locator('.saved-row .age').first().textContent(), 'SAVED 3D AGO');
    const start = page.getByRole('button', { name: 'Practice 450 bookmarks' });
    await start.click();
    await page.waitForURL(session.origin + '/quiz/quiz-9');
    assert.deepEqual(await bodiesOf(page, '/api/telv/quiz/start'), [{ mode: 'practice', source: 'bookmarks', examId: 'e1', subjectId: null, length: 200, reveal: 'each' }]);
  });

  it('replays a blank select-all answer with its key shown as correct', async () => {
    const options = [{ id: 'a', text: 'Alpha', images: [], isCorrect: true }, { id: 'b', text: 'Beta', images: [], isCorrect: false }, { id: 'c', text: 'Gamma', images: [], isCorrect: true }];
    const answers = [
      { questionId: 'q1', type: 'sata', stem: 'Pick all', stemImages: [], options, topic: 'VAT', picks: [], keyHidden: false, explanation: 'Because.', explanationImages: [], pointsEarned: 0, pointsPossible: 2, isCorrect: false },
      { questionId: 'q2', type: 'single', stem: 'Pick one', stemImages: [], options, topic: 'VAT', picks: ['a'], keyHidden: false, explanation: '', explanationImages: [], pointsEarned: 1, pointsPossible: 1, isCorrect: true },
    ];
    const { page } = await open('/quiz/session/s1', { 'local/session': ok({ session: { id: 's1', mode: 'practice', subject: 'Taxation' }, exam: { labelStyle: 'letter' }, answers }) });
    await page.locator('.replay-choices').waitFor();
    assert.deepEqual(await page.locator('.replay-choices .opt').evaluateAll((els) => els.map((e) => e.className.split(' ')[1])), ['opt-correct', 'opt-dim', 'opt-correct']);
    assert.equal(await page.locator('.verdict-words').textContent(), 'Left blank.');
    await screenshot(page, 'review-replay');
    await page.keyboard.press('ArrowRight');
    await page.getByText('Last question — answered correctly.').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Done reviewing' }).getAttribute('href'), '/review/history?id=s1');
  });
});

describe('analytics', () => {
  it('draws the headline, the cadence and the profile note for two subjects', async () => {
    const weeklyTrend = Array.from({ length: 12 }, (_, i) => ({ weekStart: `2026-02-${10 + i}`, percent: 60 + i, weightedAttempts: i > 6 ? 3 : 0 }));
    const reply = {
      exam: { name: 'Certified Accountant' }, empty: false, state: 'predictedReadiness', headlinePercent: 70, passingPercent: 70, mocksUsed: 1, randomQuestionsUsed: 40, stale: true,
      bottleneck: { subjectName: 'Taxation', score: 41.4 }, activity: { currentStreak: 3, longestStreak: 9, todayQuestions: 12, dailyGoal: 20 }, weeklyTrend,
      subjects: [{ subjectId: 's1', subjectName: 'Taxation', answeredDistinct: 40, score: 1, topics: [] }, { subjectId: 's2', subjectName: 'Audit', answeredDistinct: 0, score: 0, topics: [] }],
      radarSubjects: [{ subjectId: 's1', subjectName: 'Taxation', answeredDistinct: 40, score: 1 }, { subjectId: 's2', subjectName: 'Audit', answeredDistinct: 0, score: 0 }],
      guided: { completion: 0.25, coveredTotal: 5, totalTopics: 20, mastered: 2, needsReview: 1, covered: 2, nextReviewAt: CLOCK - 86_400_000, subjects: [] }, reading: null,
    };
    const { page } = await open('/analytics', { 'local/analytics': ok(reply) });
    await page.locator('.gauge').waitFor();
    assert.equal(await page.locator('.ana-badge').textContent(), '+0 PTS · ABOVE PASSING');
    assert.equal(await page.locator('.gauge-value').getAttribute('stroke'), 'var(--green)');
    assert.deepEqual(await page.locator('.headline-card .tag').allTextContents(), ['BASED ON 1 MOCK · 40 RANDOM QS', 'NEEDS A REFRESH', 'WEAKEST · TAXATION · 41%']);
    assert.equal(await page.locator('.cadence-top .help').textContent(), '8 to go today · best 9d');
    assert.equal(await page.locator('.profile-note').textContent(), 'The profile draws once your exam has three or more subjects.');
    assert.equal(await page.getByText('Next review Due now').count(), 1);
    assert.equal(await page.locator('.analytics-head .kicker').nth(1).textContent(), 'MON · 4 MAY');
    await screenshot(page, 'analytics');
  });
});
