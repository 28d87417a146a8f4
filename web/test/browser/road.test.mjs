// The main road as a new user walks it, in Chromium against a mock shell that keeps a quiz's state as
// the program does: every answer, move and flag changes what "local/quiz" and "local/study" answer.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SMALL_VIEWPORT } from './harness/browser.mjs';
import { smallTextContrast } from './harness/contrast.mjs';
import { homeReply } from './harness/home.mjs';
import { browserSuite, finishedView, quizView, revealedKey, studyConfig, studyReply } from './harness/study.mjs';

const session = browserSuite();

// The native side of one practice drill of 15 questions on topic t1, held in the page's memory:
// a submitted answer is revealed (and locked), `current` moves the position, and the study overview
// counts the revealed answers.
function statefulDrill({ view, study, key }) {
  const state = { view: JSON.parse(JSON.stringify(view)) };
  window.__drill = state;
  const answered = () => state.view.items.filter((it) => it.revealed).length;
  window.__mock.setRoute('local/quiz', (b) => (b.id === state.view.id ? { status: 200, body: state.view } : { status: 404, body: { error: 'not_found' } }));
  window.__mock.setRoute('local/study', () => {
    const active = [{ id: state.view.id, mode: 'practice', scopeId: 't1', subjectId: 's1', topicId: 't1', answered: answered(), total: state.view.items.length }];
    return { status: 200, body: { ...study, overview: { ...study.overview, active } } };
  });
  window.__mock.setRoute('/api/telv/quiz/answer', (b) => {
    const it = state.view.items[b.index];
    if (!it) return { status: 400, body: { error: 'invalid_field' } };
    if (typeof b.current === 'number') state.view.currentIndex = b.current;
    if (Array.isArray(b.picks)) {
      if (it.revealed) return { status: 409, body: { error: 'locked' } };
      it.picks = b.picks;
    }
    if (b.submit) {
      it.revealed = true;
      it.key = key;
      return { status: 200, body: { item: it } };
    }
    return { status: 200, body: {} };
  });
}

const drillView = () => quizView({ count: 15 });
const pos = (page) => page.locator('.quiz-pos .mono').innerText();

async function answerCurrent(page) {
  await page.getByRole('radio', { name: /^Option A:/ }).click();
  await page.getByRole('button', { name: 'Submit answer' }).click();
  await page.getByRole('button', { name: 'Next question' }).waitFor();
}

async function openDrill(path) {
  const o = await session.open(path, studyConfig({}), {
    init: statefulDrill,
    initArg: { view: drillView(), study: studyReply(), key: revealedKey(['q1a']) },
  });
  return o;
}

// Where a reopened drill stands: the position, and the picks of the questions before it.
async function expectAtThird(page, how) {
  await page.getByText('03 / 15').waitFor({ timeout: 5000 }).catch(() => {});
  assert.equal(await pos(page), '03 / 15', `${how}: the drill reopens at the third question`);
  assert.equal(await page.locator('.tick.good').count(), 2, `${how}: both answers are shown`);
}

describe('a drill left and reopened', () => {
  it('reopens where the user left it, from the hub and from the topic, and takes the next answer', async () => {
    const { page } = await openDrill('/study');
    const resume = page.locator('.resume-row').first();
    assert.match(await resume.innerText(), /0\/15/);
    await resume.click();
    await page.getByText('01 / 15').waitFor();
    await answerCurrent(page);
    await page.getByRole('button', { name: 'Next question' }).click();
    await answerCurrent(page);
    await page.getByRole('button', { name: 'Next question' }).click();
    await page.getByText('03 / 15').waitFor();

    // Leave with the close link: the topic's page shows the drill's progress.
    await page.getByRole('link', { name: 'Leave this drill (it stays saved)' }).click();
    await page.waitForURL(/\/study\/practice\/s1\?topic=t1$/);
    await page.getByText('Resume · 2/15').waitFor();

    // Back in from the topic's "Resume".
    await page.getByRole('link', { name: 'Resume · 2/15' }).click();
    await expectAtThird(page, 'from the topic');

    // Out to the hub through the side bar, and back in from "Pick up where you left off".
    await page.getByRole('link', { name: 'Leave this drill (it stays saved)' }).click();
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Study' }).click();
    await page.locator('.resume-row').first().getByText('2/15').waitFor();
    await page.locator('.resume-row').first().click();
    await expectAtThird(page, 'from the hub');

    // The third answer goes through, as the program expects it for the third question.
    await answerCurrent(page);
    assert.equal(await page.locator('.toast.bad').count(), 0);
    assert.equal(await page.evaluate(() => window.__drill.view.items.filter((it) => it.revealed).length), 3);
  });
});

describe('moving between screens', () => {
  const scrolled = (page) => page.evaluate(() => Math.round(window.scrollY));

  it('a new screen opens at its top; Back returns to where the user was', async () => {
    const { page } = await session.open('/study', studyConfig({ 'local/study': { status: 200, body: studyReply() } }), { viewport: { width: 960, height: 640 } });
    await page.locator('.hub').waitFor();
    await page.evaluate(() => window.scrollTo(0, 366));
    assert.equal(await scrolled(page), 366);
    // A link far down the hub: the practice screen of the first subject.
    await page.getByRole('link', { name: 'Practice', exact: true }).first().click();
    await page.waitForURL(/\/study\/practice\/s1$/);
    await page.locator('[data-skel-page="practice"]').waitFor();
    assert.equal(await scrolled(page), 0);
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForURL(/\/study$/);
    await page.waitForFunction(() => Math.round(window.scrollY) === 366);
  });

  it('Alt+Left and Alt+Right, and the mouse\'s side buttons, walk the history', async () => {
    const { page } = await session.open('/study', studyConfig({ 'local/study': { status: 200, body: studyReply() } }));
    await page.locator('.hub').waitFor();
    await page.locator('.mode-card').filter({ hasText: 'Practice' }).click();
    await page.waitForURL(/\/study\/practice$/);
    const side = (button) => page.evaluate((b) => {
      for (const type of ['mousedown', 'mouseup']) document.body.dispatchEvent(new MouseEvent(type, { button: b, bubbles: true, cancelable: true }));
    }, button);
    const steps = [
      [() => page.keyboard.press('Alt+ArrowLeft'), /\/study$/],
      [() => page.keyboard.press('Alt+ArrowRight'), /\/study\/practice$/],
      [() => side(3), /\/study$/],
      [() => side(4), /\/study\/practice$/],
    ];
    for (const [step, where] of steps) {
      await step();
      await page.waitForURL(where);
    }
  });
});

describe('the mistakes drill from the hub', () => {
  it('"Mistakes 31" leads through the mistakes list to the mistakes setup', async () => {
    const items = [{ questionId: 'm1', subjectId: 's1', subject: 'Fundamentals of Nursing', topicId: 't1', topic: 'Vital signs', stem: 'x', at: 1 }];
    const { page } = await session.open(
      '/study',
      studyConfig({ 'local/study': { status: 200, body: studyReply() }, 'local/review': { status: 200, body: { exam: { id: 'e-nle', labelStyle: 'letter' }, items, subject: null, selected: null, question: null } } }),
    );
    await page.getByRole('link', { name: /Mistakes\s*31/ }).click();
    await page.getByRole('link', { name: /^Compose a review/ }).click();
    await page.waitForURL(/\/review\/mistakes\/setup$/);
    await page.getByRole('button', { name: 'Begin review' }).waitFor();
  });
});

describe('an unknown quiz address', () => {
  it('says so with a way out: close, Back and Home, clear of the window\'s top edge', async () => {
    const active = [{ id: 'gone', mode: 'practice', scopeId: 't1', subjectId: 's1', topicId: 't1', answered: 1, total: 15 }];
    const { page } = await session.open(
      '/study',
      studyConfig({ 'local/study': { status: 200, body: studyReply({ overview: { active } }) }, 'local/quiz': { status: 404, body: { error: 'not_found' } } }),
      { viewport: { width: 960, height: 640 } },
    );
    await page.locator('.resume-row').first().click();
    await page.getByRole('heading', { name: 'Nothing here.' }).waitFor();
    const close = page.getByRole('link', { name: 'Back to Study' });
    assert.equal(await close.getAttribute('href'), '/study');
    assert.equal(await page.getByRole('link', { name: 'Back to Home' }).getAttribute('href'), '/');
    const top = await close.evaluate((e) => e.getBoundingClientRect().top);
    assert.ok(top >= 16, `the close control sits ${top} px from the top`);
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.waitForURL(/\/study$/);

    // Opened directly, there is nothing to go back to: no Back, the other ways stay.
    const direct = await session.open('/quiz/gone', studyConfig({ 'local/quiz': { status: 404, body: { error: 'not_found' } } }));
    await direct.page.getByRole('heading', { name: 'Nothing here.' }).waitFor();
    assert.equal(await direct.page.getByRole('button', { name: 'Back', exact: true }).count(), 0);
    assert.equal(await direct.page.getByRole('link', { name: 'Back to Study' }).count(), 1);
  });
});

describe('counts and words', () => {
  const finishedMock = (durationMs) => {
    const v = finishedView({ mode: 'mock', reveal: 'end', timerSeconds: 300 });
    v.result.durationMs = durationMs;
    return v;
  };

  it('a timed quiz\'s record never shows more time than its limit', async () => {
    for (const [ms, shown] of [
      [315_000, '5m 00s / 5m'],
      [254_000, '4m 14s / 5m'],
    ]) {
      const { page } = await session.open('/quiz/quiz-1', studyConfig({ 'local/quiz': { status: 200, body: finishedMock(ms) } }));
      const time = page.locator('dt', { hasText: /^Time$/ }).locator('xpath=following-sibling::dd[1]');
      await time.waitFor();
      assert.equal(await time.innerText(), shown);
    }
  });

  it('the drilled count says when a drill under way holds answers it does not count yet', async () => {
    const drill = (id, subjectId, topicId, answered, mode = 'practice') => ({ id, mode, scopeId: topicId, subjectId, topicId, answered, total: 15 });
    for (const [active, said] of [
      [[drill('a1', 's1', 't3', 1)], '1 answer of a drill under way counts here once finished.'],
      // Other subjects' drills, random drills and drills without answers are left out.
      [[drill('a1', 's1', 't3', 2), drill('a2', 's1', 't2', 3), drill('a3', 's2', 't9', 4), drill('a4', 's1', '', 6, 'random'), drill('a5', 's1', 't1', 0)], '5 answers of drills under way count here once finished.'],
      [[drill('a5', 's1', 't1', 0)], null],
    ]) {
      const { page } = await session.open('/study/practice/s1', studyConfig({ 'local/study': { status: 200, body: studyReply({ overview: { active } }) } }));
      await page.locator('.drilled').waitFor();
      const note = page.locator('.drilled-pending');
      if (said == null) assert.equal(await note.count(), 0);
      else assert.equal(await note.innerText(), said);
    }
  });

  it('a topic whose first drill is under way reads "IN PROGRESS" alone; a drill longer than its topic says questions repeat', async () => {
    const active = [{ id: 'a3', mode: 'practice', scopeId: 't3', subjectId: 's1', topicId: 't3', answered: 1, total: 15 }];
    const { page } = await session.open('/study/practice/s1?topic=t2', studyConfig({ 'local/study': { status: 200, body: studyReply({ overview: { active } }) } }));
    const rows = page.locator('.toc-row .toc-meta');
    await rows.first().waitFor();
    assert.deepEqual(await rows.allInnerTexts(), ['67% COMPLETION · 72% MASTERY', '22% COMPLETION · 35% MASTERY', 'IN PROGRESS'].map((t) => t.replace(/ · /, '  ·  ')));
    // Pain assessment has 45 questions: 30 fit; Asepsis has 3: a drill of 15 repeats.
    await page.getByRole('radio', { name: '30' }).click();
    assert.equal(await page.locator('.setup-repeat').count(), 0);
    await page.locator('.toc-row', { hasText: 'Asepsis' }).click();
    await page.getByText('This topic has 3 questions, so a drill of 15 asks some of them more than once.').waitFor();
  });

  it('the random setup shows "—" for a subject with no random answers, and "1 topic"', async () => {
    const one = { id: 's3', name: 'Nursing Research', questions: 12, answered: 0, mastery: 0, quickReferenceId: null, topics: [{ id: 't9', name: 'Ethics', questions: 12, subtopics: [] }] };
    const base = studyReply();
    const random = {
      rollingSample: 0,
      rollingPercent: 0,
      cadence7d: [false, false, false, false, false, false, false],
      drawn: 0,
      subjects: [
        { subjectId: 's1', total: 1420, done: 0, pass: 0, drawn: 0, accuracy: 0 },
        // A pass just completed: nothing done in the new one, yet the answers have an accuracy.
        { subjectId: 's2', total: 8, done: 0, pass: 2, drawn: 8, accuracy: 0.5 },
        { subjectId: 's3', total: 12, done: 4, pass: 3, drawn: 4, accuracy: 0.75 },
      ],
    };
    const reply = studyReply({ overview: { random, subjects: [...base.overview.subjects, { ...one, topicStats: {} }] } });
    const { page } = await session.open('/study/random', studyConfig({ 'local/study': { status: 200, body: reply } }));
    const cards = page.locator('.subject-card');
    await cards.first().waitFor();
    assert.equal(await cards.nth(0).locator('.pill').innerText(), '—');
    assert.equal(await cards.nth(1).locator('.pill').innerText(), '50%');
    assert.equal(await cards.nth(2).locator('.pill').innerText(), '75%');
    assert.match(await cards.nth(2).innerText(), /12 questions · 1 topic$/m);
  });
});

describe('contrast on the road', () => {
  const home = homeReply();
  const active = [
    { id: 'a1', mode: 'practice', scopeId: 't1', subjectId: 's1', topicId: 't1', answered: 2, total: 15 },
    { id: 'a2', mode: 'random', scopeId: 's1', subjectId: 's1', topicId: '', answered: 4, total: 20 },
  ];
  const random = {
    rollingSample: 40,
    rollingPercent: 0.55,
    cadence7d: [true, false, true, false, false, true, false],
    drawn: 40,
    subjects: [{ subjectId: 's1', total: 1420, done: 40, pass: 22, drawn: 40, accuracy: 0.55 }, { subjectId: 's2', total: 310, done: 0, pass: 0, drawn: 0, accuracy: null }],
  };
  const study = studyReply({ overview: { active, random } });
  const eachView = () => {
    const v = quizView({ count: 12, flagged: [1] });
    v.items[0] = { ...v.items[0], revealed: true, picks: ['q1b'], key: revealedKey(['q1a'], { earned: 0, fullMarks: false }) };
    return v;
  };
  const endView = () => {
    const v = quizView({ count: 12, reveal: 'end', mode: 'mock', timerSeconds: 3600, remainingMs: 1_800_000, flagged: [2], currentIndex: 1 });
    v.items[0] = { ...v.items[0], picks: ['q1a'] };
    return v;
  };
  const results = () => {
    const v = finishedView({ count: 6, timerSeconds: 300, flagged: [1] });
    v.items[1] = { ...v.items[1], type: 'sata', key: revealedKey(['q2a', 'q2b'], { earned: 1, possible: 2, fullMarks: false }) };
    return v;
  };
  const mistakes = { exam: { id: 'e-nle', labelStyle: 'letter' }, items: [{ questionId: 'm1', subjectId: 's1', subject: 'Fundamentals of Nursing', topicId: 't1', topic: 'Vital signs', stem: 'x', at: 1 }], subject: null, selected: null, question: null };
  const screens = [
    { name: 'Home', path: '/', routes: { 'local/home': home }, ready: '.home .heat-grid' },
    { name: 'the study hub', path: '/study', routes: { 'local/study': study }, ready: '.hub .mode-grid' },
    { name: 'practice topics', path: '/study/practice/s1?topic=t1', routes: { 'local/study': study }, ready: '.setup-pane' },
    { name: 'the random setup', path: '/study/random?subject=s1', routes: { 'local/study': study }, ready: '.setup-pane' },
    { name: 'the mock setup', path: '/study/mock?subject=s1', routes: { 'local/study': study }, ready: '.setup-pane' },
    { name: 'the mistakes setup', path: '/review/mistakes/setup', routes: { 'local/study': study, 'local/review': mistakes }, ready: '.setup-pane' },
    { name: 'a drill with a verdict', path: '/quiz/quiz-1', routes: { 'local/quiz': eachView() }, ready: '.quiz-layout-each .verdict-panel' },
    { name: 'a mock under way', path: '/quiz/quiz-1', routes: { 'local/quiz': endView() }, ready: '.quiz-layout-end .rail-grid' },
    { name: 'the results', path: '/quiz/quiz-1', routes: { 'local/quiz': results() }, ready: '.results-page .seal-pct' },
    { name: 'exams offline', path: '/exams', routes: {}, commands: { exams_list: { result: { online: false, exams: [], installed_only: [['demo', 2]] } } }, ready: '.exam-row' },
  ];

  // Every small text of the whole page, screen by screen down to its end.
  async function pageContrast(page) {
    const all = [];
    for (let y = 0; ; ) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      all.push(...(await smallTextContrast(page)));
      const [now, max, step] = await page.evaluate(() => [window.scrollY, document.documentElement.scrollHeight - innerHeight, innerHeight]);
      if (now >= max) break;
      y = now + step;
    }
    return all;
  }

  for (const s of screens) {
    it(`every small text reaches 4.5:1 on ${s.name}, both themes, both sizes`, async () => {
      const low = [];
      for (const theme of ['light', 'dark']) {
        for (const viewport of [undefined, SMALL_VIEWPORT]) {
          const routes = Object.fromEntries(Object.entries(s.routes).map(([k, v]) => [k, { status: 200, body: v }]));
          const config = { ...studyConfig(routes, { settings: { theme } }), commands: s.commands };
          const { page } = await session.open(s.path, config, { viewport, context: { timezoneId: 'Asia/Manila', locale: 'en-US' } });
          await page.locator(`.app.theme-${theme} ${s.ready}`).first().waitFor();
          await page.evaluate(() => document.fonts.ready);
          const texts = await pageContrast(page);
          assert.ok(texts.length > 0, 'small texts were measured');
          for (const t of texts) if (t.ratio < 4.5) low.push(`${theme}: .${String(t.cls).split(' ').join('.')} "${t.text}" ${t.size}px ${t.ratio}:1`);
        }
      }
      assert.deepEqual([...new Set(low)], []);
    });
  }
});

describe('quiz details', () => {
  const open = (view, options = {}) =>
    session.open('/quiz/quiz-1', studyConfig({ 'local/quiz': { status: 200, body: view }, '/api/telv/quiz/answer': { status: 200, body: {} }, '/api/telv/bookmark': { status: 200, body: { ok: true } } }, { settings: { theme: 'dark' } }), options);

  it('in the dark theme the current question\'s tick stands apart from a wrong one', async () => {
    const v = quizView({ count: 5, currentIndex: 1 });
    v.items[0] = { ...v.items[0], revealed: true, picks: ['q1b'], key: revealedKey(['q1a'], { earned: 0, fullMarks: false }) };
    const { page } = await open(v);
    await page.locator('.tick.current').waitFor();
    const [current, wrong] = await Promise.all(['.tick.current', '.tick.bad'].map((s) => page.locator(s).evaluate((e) => ({ h: e.getBoundingClientRect().height, c: getComputedStyle(e).backgroundColor }))));
    assert.ok(current.h >= wrong.h + 3, `the current tick is ${current.h} px high, a wrong one ${wrong.h} px (${current.c} / ${wrong.c})`);
  });

  it('the review rail shows its current and focus rings whole, and a toast stays clear of a dialog\'s buttons', async () => {
    const v = quizView({ count: 40, reveal: 'end', mode: 'mock', currentIndex: 0 });
    const { page } = await open(v, { viewport: { width: 960, height: 640 } });
    const grid = page.locator('.rail-grid');
    await grid.waitFor();
    await page.locator('.rail-grid .cell').first().focus();
    const inside = await grid.evaluate((g) => {
      const box = g.getBoundingClientRect();
      const cell = g.querySelector('.cell.current').getBoundingClientRect();
      const ring = 3; // a 2 px outline 1 px outside the cell
      return { top: cell.top - ring - box.top, left: cell.left - ring - box.left };
    });
    assert.ok(inside.top >= 0 && inside.left >= 0, `the ring of the first cell lies inside the rail (${JSON.stringify(inside)})`);

    await page.getByRole('button', { name: 'Bookmark', exact: true }).click();
    await page.getByRole('button', { name: 'Report this question' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report this question' });
    await dialog.waitFor();
    const toast = page.locator('.toast', { hasText: 'Bookmarked.' });
    await toast.waitFor();
    // The report dialog is taller than the smallest window: its buttons come into view at the bottom.
    await dialog.getByRole('button', { name: 'Submit report' }).scrollIntoViewIfNeeded();
    const t = await toast.boundingBox();
    for (const b of await dialog.getByRole('button').all()) {
      const r = await b.boundingBox();
      if (!r) continue;
      const overlap = t.x < r.x + r.width && r.x < t.x + t.width && t.y < r.y + r.height && r.y < t.y + t.height;
      assert.ok(!overlap, `the toast covers "${await b.innerText()}"`);
    }
  });
});

describe('start-up', () => {
  it('while the account status waits on the keychain, the page says so; then the screens follow', async () => {
    const config = { ...studyConfig({ 'local/study': { status: 200, body: studyReply() } }), commands: { account_status: { deferred: true } } };
    const { page } = await session.open('/study', config);
    const wait = page.getByRole('status').filter({ hasText: "Opening your keys in this computer's keychain." });
    await wait.waitFor();
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector('.app')).backgroundColor);
    assert.equal(bg, 'rgb(18, 19, 22)');
    await page.evaluate(() => window.__mock.settle('account_status', { result: { user: { id: 'u-1', email: 'ana.reyes@example.com', name: 'Ana Reyes', provider: 'google' }, access: { state: 'ready' } } }));
    await page.locator('.hub').waitFor();
    assert.equal(await wait.count(), 0);
  });
});
