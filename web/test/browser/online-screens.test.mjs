// Screenshots of the tutor, ask, credits and duel screens in both themes at the window's two sizes
// (1280 × 832 and 960 × 640), each checked to draw without overflowing the window sideways.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SMALL_VIEWPORT, VIEWPORT, screenshot } from './harness/browser.mjs';
import { browserSuite, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite({ context: { timezoneId: 'Asia/Manila', locale: 'en-US' } });
const CONV = '3f2a9c1e-8b7d-4e6f-9a0b-1c2d3e4f5a6b';

const home = {
  exam: { id: 'e1' },
  modes: [
    { key: 'general', label: 'General', description: 'Ask anything about your exam.', icon: 'auto_awesome' },
    { key: 'guided', label: 'Guided Path', description: 'Topic by topic, with quizzes.', icon: 'route' },
  ],
  balance: 1250,
  conversations: [
    { id: CONV, title: 'Acid–base balance, step by step', starred: true, modeKey: 'general' },
    { id: '9d8c7b6a-5f4e-4d3c-8b2a-1a0b9c8d7e6f', title: 'Τα ζωτικά σημεία · Dấu hiệu sinh tồn', starred: false, modeKey: 'guided' },
  ],
};

const items = [
  { kind: 'user', id: 'u1', text: 'How do I tell respiratory from metabolic acidosis on an ABG?', attachments: [{ kind: 'pdf', filename: 'abg-practice-sheet-with-a-very-long-name.pdf' }] },
  { kind: 'ai', id: 'a1', text: 'Start with the **pH**, then find the primary change:\n\n- $PaCO_2 > 45$: respiratory\n- $HCO_3^- < 22$: metabolic\n\n$$\\Delta PaCO_2 \\approx 1.2 \\times \\Delta HCO_3^-$$' },
  { kind: 'record_progress', id: 'p1', text: '', status: 'needs_review', verified: true, masteryScore: 64 },
  { kind: 'save_test', id: 's1', text: 'I saved a short test for you.', testType: 'quiz', title: 'ABG interpretation drill', questionCount: 12, aiQuizId: 'q-1' },
  {
    kind: 'ask_user',
    id: 'q1',
    text: 'Before we go on:',
    toolCallId: 'tc1',
    prompt: { header: 'Quick check', question: 'Which value moves first in respiratory acidosis?', mode: 'single', options: [{ id: 'o1', label: 'PaCO₂', description: 'Carbon dioxide' }, { id: 'o2', label: 'HCO₃⁻', description: 'Bicarbonate' }], placeholder: 'Or say it your way' },
  },
];

const conv = {
  conversation: { id: CONV, title: 'Acid–base balance, step by step', starred: true, modeKey: 'general', contextTokens: 78, maxContextTokens: 100, isContextFull: false },
  thread: { items, pending: { toolCallId: 'tc1', name: 'ask_user' }, failed: false },
  picker: null,
  balance: 1250,
};

const hub = {
  exam: { id: 'e1', shortName: 'NLE' },
  data: { enabled: true, rules: { questionCount: 10, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000, broadcastGraceMs: 8_000 }, rank: { tier: 2, stars: 3, rank: 128, seasonOrdinal: 4 } },
};

const ladder = {
  exam: { shortName: 'NLE' },
  data: {
    entries: [
      { rank: 1, name: 'Bea Lim', tier: 5, stars: 12, wins: 48, losses: 9, me: false },
      { rank: 2, name: 'Marco Dela Cruz Santos Villanueva', tier: 4, stars: 3, wins: 31, losses: 12, me: false },
      { rank: 3, name: 'Nguyễn Thị Minh Khai', tier: 3, stars: 5, wins: 22, losses: 14, me: false },
    ],
    me: { rank: 128, tier: 2, stars: 3, seasonOrdinal: 4, seasonEndsAt: '2026-06-01T00:00:00Z' },
  },
};

const question = {
  subject: 'Fundamentals of Nursing',
  stem: 'A client with COPD has a $PaCO_2$ of 58 mmHg and a pH of 7.31. Which finding shows the body is **compensating**?',
  stemImages: [],
  type: 'single',
  labelStyle: 'letter',
  options: [
    { id: 'o1', text: 'A rising serum bicarbonate', images: [] },
    { id: 'o2', text: 'A falling respiratory rate', images: [] },
    { id: 'o3', text: 'A pH of 7.45', images: [] },
    { id: 'o4', text: 'Hypokalaemia', images: [] },
  ],
};

// The duel routes: a match in play, or finished with a victory.
function duelReplies(kind) {
  let view = null;
  window.__mock.setRoute('/api/telv/duel/action', (body) => {
    const now = Date.now();
    if (body.action === 'admission') return { status: 200, body: { admitted: true } };
    if (body.action === 'enqueue') return { status: 200, body: { status: 'matched', matchId: 'm-1', opponentName: 'Bea' } };
    if (body.action !== 'view') return { status: 200, body: { ok: true } };
    view ??=
      kind === 'won'
        ? { status: 'finished', serverNow: now, outcome: 'me', reason: 'score', myPoints: 940, oppPoints: 610, rank: { tierBefore: 2, tierAfter: 2, starsBefore: 3, starsAfter: 4 } }
        : { status: 'active', serverNow: now, index: 3, total: 10, startsAt: now - 4000, deadline: now + 600_000, myPoints: 420, oppPoints: 380, opponent: { name: 'Bea', tier: 3, stars: 2 } };
    return { status: 200, body: view };
  });
}

const screens = [
  { name: 'tutor-new', path: '/tutor', ready: '.greeting-title' },
  { name: 'tutor-thread', path: `/tutor/${CONV}`, ready: '.tutor-card' },
  { name: 'ask', path: `/ask/${CONV}?from=quiz&src=quiz-1&i=0`, ready: '.ask-pane .opt' },
  { name: 'credits', path: '/credits', ready: '.credits-number' },
  { name: 'duel-lobby', path: '/study/duel', ready: '.duel-choose' },
  { name: 'duel-match', path: '/study/duel', ready: '.duel-question .opt', start: 'active' },
  { name: 'duel-result', path: '/study/duel', ready: '.result-rank', start: 'won' },
  { name: 'ladder', path: '/study/duel/ladder', ready: '.champion' },
];

describe('screens of the online features', () => {
  for (const s of screens) {
    for (const theme of ['light', 'dark']) {
      it(`${s.name}, ${theme}`, async () => {
        const routes = {
          'local/tutor': ok(home),
          'local/tutor/conversation': ok({ ...conv, conversation: { ...conv.conversation, questionHelp: s.name === 'ask' } }),
          'local/ask/question': ok({
            back: '/quiz/quiz-1',
            question: { where: 'Practice · Acid–base', ...question, options: question.options.map((o, i) => ({ ...o, isCorrect: i === 0 })), picks: ['o2'], explanation: 'The kidneys keep **bicarbonate** to buffer the acid.', explanationImages: [] },
          }),
          'local/credits': ok({ balance: 1250 }),
          'local/duel': ok(hub),
          'local/duel/ladder': ok(ladder),
          '/api/telv/duel/question': ok(question),
        };
        const config = studyConfig(routes, { settings: { theme }, config: { commands: { duel_events: { deferred: true } } } });
        const { page } = await session.open(s.path, config, s.start ? { init: duelReplies, initArg: s.start } : {});
        if (s.start) await page.getByRole('button', { name: 'Ranked Match' }).click();
        await page.waitForSelector(`.app.theme-${theme} ${s.ready}`);
        for (const viewport of [VIEWPORT, SMALL_VIEWPORT]) {
          await page.setViewportSize(viewport);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${s.name} overflows by ${overflow} px at ${viewport.width}`);
        }
        await screenshot(page, `online-${s.name}-${theme}`);
      });
    }
  }
});
