// Screenshots of the main road's screens in both themes at the window's two sizes (1280 × 832 and the
// smallest, 960 × 640), each checked to draw without overflowing the window sideways.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, finishedView, ok, quizView, studyConfig, studyReply } from './harness/study.mjs';

const session = browserSuite({ context: { timezoneId: 'Asia/Manila', locale: 'en-US' }, clock: new Date('2026-05-04T16:30:00+08:00').getTime() });

const DAY = 86_400_000;
const home = {
  setupDone: true,
  home: {
    exam: { name: 'Nursing Licensure Examination' },
    targetExamDate: '2026-09-20',
    currentStreak: 3,
    longestStreak: 14,
    dailyGoal: 25,
    todayCount: 31,
    flashcardsDue: 0,
    answered: 262,
    bankSize: 1730,
    heatmap: Array.from({ length: 119 }, (_, i) => ({ date: new Date(Date.UTC(2026, 0, 11) + i * DAY).toISOString().slice(0, 10), count: (i * 7) % 13, level: ((i * 7) % 13) % 5 })),
    quote: { text: 'The expert in anything was once a beginner.', author: 'Helen Hayes' },
  },
  settings: { displayNameOverride: 'Ana', targetExamDate: null },
};

const each = quizView({ count: 12, currentIndex: 4 });
each.items[4] = { ...each.items[4], type: 'sata', stem: 'Which are **early** signs of hypoxia? Select all that apply.' };
each.items.slice(0, 4).forEach((it, i) => {
  it.revealed = true;
  it.picks = [it.options[0].id];
  it.key = { correctIds: [it.options[0].id], explanation: '', explanationImages: [], earned: i === 2 ? 0 : 1, possible: 1, fullMarks: i !== 2, handoutId: null };
});
const end = quizView({ count: 40, reveal: 'end', mode: 'mock', timerSeconds: 3600, remainingMs: 2_400_000, currentIndex: 6, flagged: [2, 9] });
end.items.slice(0, 6).forEach((it) => (it.picks = [it.options[1].id]));

const screens = [
  { name: 'home', path: '/', ready: '.cd-phrase' },
  { name: 'setup', path: '/setup', ready: '.wizard-value' },
  { name: 'hub', path: '/study', ready: '.subject-table' },
  { name: 'practice-topics', path: '/study/practice/s1?topic=t1', ready: '.setup-pane' },
  { name: 'quiz-each', path: '/quiz/quiz-1', ready: '.quiz-choices', quiz: each },
  { name: 'quiz-end', path: '/quiz/quiz-1', ready: '.quiz-rail', quiz: end },
  { name: 'results', path: '/quiz/quiz-1', ready: '.verdict', quiz: finishedView({ count: 24, flagged: [3] }) },
];

describe('screens of the main road', () => {
  for (const s of screens) {
    for (const theme of ['light', 'dark']) {
      for (const viewport of [
        { width: 1280, height: 832 },
        { width: 960, height: 640 },
      ]) {
        it(`${s.name}, ${theme}, ${viewport.width}`, async () => {
          const routes = {
            'local/home': ok(home),
            'local/study': ok(studyReply({ overview: { active: [{ id: 'a1', mode: 'practice', scopeId: 't1', subjectId: 's1', topicId: 't1', answered: 4, total: 15 }] } })),
            'local/settings': ok({ settings: { theme, dailyGoal: 30, targetExamDate: null } }),
          };
          if (s.quiz) routes['local/quiz'] = ok(s.quiz);
          const { page } = await session.open(s.path, studyConfig(routes), { viewport });
          await page.waitForSelector(`.app.theme-${theme} ${s.ready}`);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${s.name} overflows by ${overflow} px`);
          await screenshot(page, `screen-${s.name}-${theme}-${viewport.width}`);
        });
      }
    }
  }
});
