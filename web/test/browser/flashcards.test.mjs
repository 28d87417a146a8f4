// Flashcard review and cram in Chromium against the mock shell: sides, picture cards, grading with
// changes made elsewhere, batches, the cram log sent once, and the local reshuffle.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, fail, ok, studyConfig } from './harness/study.mjs';
import { cramReply, pictureCard, reviewPass, sittingCard } from './harness/library.mjs';

// No fixed clock: the answers below are played by timers inside the page.
const session = browserSuite({ context: { timezoneId: 'Asia/Manila' } });
const GRADE = '/api/telv/flashcards/grade';
const CRAM_LOG = '/api/telv/flashcards/cram';

async function openAt(path, routes, { theme = 'dark' } = {}) {
  const o = await session.open(path, studyConfig({ '/api/telv/settings': ok(), [CRAM_LOG]: ok(), ...routes }, { settings: { theme } }));
  await o.page.locator('.fc-page, .not-found').first().waitFor();
  return o;
}

const promptSide = (page) => page.locator('.fc-front > .kicker').first().textContent();
const meta = (page) => page.locator('.fc-meta').innerText();

// Plays `n` answers in the page: flip with Space, then "1" (missed) or "2" (got it).
function answer(page, marks) {
  return page.evaluate(async (marks) => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const key = (k) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    for (const m of marks) {
      key(' ');
      await tick();
      key(m ? '2' : '1');
      await tick();
    }
  }, marks);
}

describe('review', () => {
  it('a picture card is never reversed: it shows its masked picture, then the region opened with its answer', async () => {
    const pass = reviewPass([pictureCard('p1'), sittingCard('c2')], { direction: 'reverse' });
    for (const theme of ['dark', 'light']) {
      const { page } = await openAt('/flashcards/review?deck=d1', { 'local/flashcards/review': ok(pass), [GRADE]: ok({ state: 1, stability: 1, due: 1, lastReview: 1, firstReviewedAt: 1, returns: 'in 10 minutes' }) }, { theme });
      assert.equal(await promptSide(page), 'PICTURE');
      assert.equal(await page.locator('.fc-front .fc-mask:not(.open)').count(), 1);
      assert.equal(await page.getByRole('button', { name: 'Question shown. Flip to see the answer' }).count(), 1);
      assert.equal(await meta(page), 'CARD 1 OF 2\nRECALL THE ANSWER');
      await screenshot(page, `flashcards-review-${theme}`);
      await page.getByRole('button', { name: 'Show answer' }).click();
      await page.getByRole('button', { name: 'Answer shown. Flip back to the question' }).waitFor();
      assert.equal(await page.locator('.fc-back > .kicker').first().textContent(), 'ANSWER');
      assert.equal(await page.locator('.fc-back .fc-mask.open').count(), 1);
      assert.equal(await page.locator('.fc-back .fc-mask-answer').innerText(), 'Left ventricle');
      await page.keyboard.press('3');
      await page.getByText('CARD 2 OF 2').waitFor();
      assert.equal(await promptSide(page), 'BACK');
      assert.deepEqual((await bodiesOf(page, GRADE))[0], { id: 'p1', rating: 3, lastReview: null, tz: 'Asia/Manila' });
    }
  });

  it('a grade answered "changed" skips with the toast, unless it retries a failed send and carries the stored scheduling', async () => {
    const pass = reviewPass([sittingCard('c1', { lastReview: 100 }), sittingCard('c2', { lastReview: 200 }), sittingCard('c3')], { total: 5 });
    const { page } = await openAt('/flashcards/review?deck=d1', { 'local/flashcards/review': ok(pass) });
    await page.evaluate(() => {
      let c2 = 0;
      window.__mock.setRoute('/api/telv/flashcards/grade', (b) => {
        if (b.id === 'c1') return { status: 200, body: { changed: true, current: { state: 2, stability: 40, due: 9, lastReview: 5 } } };
        if (b.id === 'c2' && c2++ === 0) return { status: 503, body: { error: 'busy' } };
        if (b.id === 'c2') return { status: 200, body: { changed: true, current: { state: 2, stability: 30, due: 5000, lastReview: 300, returns: 'in 30 days' } } };
        return { status: 404, body: { error: 'not_found' } };
      });
    });
    const skipped = page.locator('.toast.bad').getByText('That card changed on another device — skipped.');
    await page.keyboard.press(' ');
    await page.getByRole('button', { name: 'Good Press 3' }).click();
    await skipped.waitFor();
    await page.getByText('CARD 2 OF 3 · 5 DUE').waitFor();
    await page.keyboard.press(' ');
    await page.keyboard.press('2');
    await page.locator('.toast.bad').getByText('Still saving your last change. Try again in a moment.').waitFor();
    assert.equal(await meta(page), 'CARD 2 OF 3 · 5 DUE\nGRADE YOUR RECALL');
    await page.keyboard.press('2');
    await page.getByText('CARD 3 OF 3 · 5 DUE').waitFor();
    await page.keyboard.press(' ');
    await page.keyboard.press('4');
    await page.getByText('THE LEDGER').waitFor();
    assert.equal(await page.locator('.fc-ledger h1').textContent(), 'Queue cleared — 1 card');
    assert.deepEqual((await page.locator('.record dd').allTextContents()).slice(0, 2), ['Lab values', '1 card · 2 skipped']);
    assert.match(await page.locator('.record dd').last().textContent(), /^\d+m \d\ds$/);
    assert.deepEqual(await page.locator('.fc-counts span').allTextContents(), ['0 again', '1 hard', '0 good', '0 easy']);
    assert.deepEqual(await page.locator('.fc-ledger .figure').allInnerTexts(), ['THEY RETURN\nin 30 days', 'MASTERED\n+1']);
    assert.equal(await page.getByRole('button', { name: 'Next 2 due cards' }).count(), 1);
    assert.equal(await page.getByRole('link', { name: 'Cram this deck' }).getAttribute('href'), '/flashcards/cram?deck=d1');
    assert.deepEqual((await bodiesOf(page, GRADE)).map((b) => [b.id, b.lastReview]), [
      ['c1', 100],
      ['c2', 200],
      ['c2', 200],
      ['c3', null],
    ]);
  });

  it('nothing due: caught up, with the cram of a folder offered', async () => {
    const pass = reviewPass([], { scope: { kind: 'folder', id: 'f1' }, label: 'Pharmacology' });
    const { page } = await openAt('/flashcards/review?folder=f1', { 'local/flashcards/review': ok(pass) });
    await page.getByText("You're all caught up.").waitFor();
    assert.equal(await page.getByRole('link', { name: 'Cram this folder' }).getAttribute('href'), '/flashcards/cram?folder=f1');
    assert.equal(await page.getByRole('link', { name: 'Done' }).getAttribute('href'), '/library?shelf=decks&folder=f1');
    assert.equal(await page.getByRole('link', { name: 'Exit' }).getAttribute('href'), '/library?shelf=decks&folder=f1');
  });

  it('the direction menu saves the choice; a failed save goes back with the library text', async () => {
    const pass = reviewPass([sittingCard('c1'), sittingCard('c2')]);
    const { page } = await openAt('/flashcards/review?deck=d1', { 'local/flashcards/review': ok(pass) });
    await page.getByRole('button', { name: 'Card direction: Front first' }).click();
    await page.getByRole('menuitemradio', { name: 'Back first' }).click();
    assert.equal(await promptSide(page), 'BACK');
    assert.deepEqual(await bodiesOf(page, '/api/telv/settings'), [{ fields: { flashcardDirection: 'reverse' } }]);
    await page.evaluate((r) => window.__mock.setRoute('/api/telv/settings', r), fail(503, 'offline'));
    await page.getByRole('button', { name: 'Card direction: Back first' }).click();
    await page.getByRole('menuitemradio', { name: 'Mixed' }).click();
    await page.locator('.toast.bad').getByText("You're offline. Check your connection and try again.").waitFor();
    await page.getByRole('button', { name: 'Card direction: Back first' }).waitFor();
  });
});

describe('cram', () => {
  const deckOf = (n) => Array.from({ length: n }, (_, i) => sittingCard(`c${i + 1}`));

  it('one card in one seed always shows the same side', async () => {
    const reply = cramReply(deckOf(8), { direction: 'mixed' });
    const sides = [];
    for (let visit = 0; visit < 2; visit++) {
      const { page } = await openAt('/flashcards/cram?deck=d1&seed=abc123', { 'local/flashcards/cram': ok(reply) });
      const seen = [];
      for (let i = 0; i < 8; i++) {
        seen.push(await promptSide(page));
        await answer(page, [true]);
      }
      sides.push(seen);
      assert.deepEqual((await bodiesOf(page, 'local/flashcards/cram'))[0], { deck: 'd1', seed: 'abc123', after: '' });
    }
    assert.deepEqual(sides[0], sides[1]);
    // The seed text "abc123" hashed, then each "<id>:<seed>": odd ids show their back first.
    assert.deepEqual(sides[0], ['BACK', 'FRONT', 'BACK', 'FRONT', 'BACK', 'FRONT', 'BACK', 'FRONT']);
  });

  it('a 700-card folder crams in batches: "CARD 1 OF 300 · 1 OF 700" and "Cram next batch (400 left)"', async () => {
    const cards = Array.from({ length: 300 }, (_, i) => sittingCard(`f${i}`));
    const reply = cramReply(cards, { sitting: { scope: { kind: 'folder', id: 'fo1' }, label: 'Pharmacology', total: 700, seen: 0, left: 400, nextAfter: 'e'.repeat(32) }, seed: 's33d' });
    const { page } = await openAt('/flashcards/cram?folder=fo1', { 'local/flashcards/cram': ok(reply) }, { theme: 'light' });
    assert.equal(await meta(page), 'CARD 1 OF 300 · 1 OF 700\n0 GOT · 0 MISSED');
    await answer(page, cards.map((_, i) => i % 4 !== 3));
    await page.getByText('You knew 225 of 300').waitFor();
    assert.deepEqual(await page.locator('.fc-ledger .figure').allInnerTexts(), ['GOT IT\n75%', 'MISSED\n75', 'BEST RUN\n3']);
    await page.getByText('Cards 1–300 of 700 in this folder.').waitFor();
    const next = page.getByRole('link', { name: 'Cram next batch (400 left)' });
    assert.equal(await next.getAttribute('href'), `/flashcards/cram?folder=fo1&seed=s33d&after=${'e'.repeat(32)}`);
    await screenshot(page, 'flashcards-cram-ledger-light');
    const logs = await bodiesOf(page, CRAM_LOG);
    assert.equal(logs.length, 1);
    assert.deepEqual({ ...logs[0], id: 'x', durationMs: 0 }, { id: 'x', folderId: 'fo1', answered: 300, correct: 225, durationMs: 0, tz: 'Asia/Manila' });
    assert.match(logs[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('leaving after five answers logs five once, even when the page is hidden afterwards', async () => {
    for (const hiddenFirst of [false, true]) {
      const { page } = await openAt('/flashcards/cram?deck=d1', { 'local/flashcards/cram': ok(cramReply(deckOf(12))) });
      await answer(page, [true, false, true, true, false]);
      await page.getByText('CARD 6 OF 12').waitFor();
      const hide = () =>
        page.evaluate(() => {
          Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
          document.dispatchEvent(new Event('visibilitychange'));
          window.dispatchEvent(new Event('pagehide'));
        });
      if (hiddenFirst) await hide();
      await page.getByRole('link', { name: 'Exit' }).click();
      await page.waitForFunction(() => location.pathname === '/library');
      await hide();
      const logs = await bodiesOf(page, CRAM_LOG);
      assert.equal(logs.length, 1, `one log (hidden first: ${hiddenFirst})`);
      assert.deepEqual([logs[0].deckId, logs[0].answered, logs[0].correct], ['d1', 5, 3]);
    }
  });

  it('a 20-card deck reshuffles in the page without changing the address; a larger scope gets a fresh 16-digit seed', async () => {
    const cards = deckOf(20);
    const { page } = await openAt('/flashcards/cram?deck=d1&seed=abc123', { 'local/flashcards/cram': ok(cramReply(cards, { direction: 'mixed' })) });
    const before = await page.evaluate(() => location.href);
    await answer(page, cards.map(() => true));
    await page.getByText('You knew 20 of 20').waitFor();
    await screenshot(page, 'flashcards-cram-ledger-dark');
    await page.getByRole('button', { name: 'Shuffle and cram again' }).click();
    await page.getByText('CARD 1 OF 20').waitFor();
    assert.equal(await meta(page), 'CARD 1 OF 20\n0 GOT · 0 MISSED');
    assert.equal(await page.evaluate(() => location.href), before);
    assert.equal((await bodiesOf(page, 'local/flashcards/cram')).length, 1);
    await answer(page, [true, true]);
    await page.getByRole('link', { name: 'Exit' }).click();
    await page.waitForFunction(() => location.pathname === '/library');
    const logs = await bodiesOf(page, CRAM_LOG);
    assert.deepEqual(logs.map((l) => l.answered), [20, 2]);
    assert.notEqual(logs[0].id, logs[1].id);

    const last = cramReply(deckOf(100), { sitting: { total: 700, seen: 600, left: 0 }, seed: 'abc123' });
    const { page: p2 } = await openAt('/flashcards/cram?deck=d1&seed=abc123&after=' + 'a'.repeat(32), { 'local/flashcards/cram': ok(last) });
    await answer(p2, Array.from({ length: 100 }, () => false));
    await p2.getByText('Cards 601–700 of 700 in this deck.').waitFor();
    await p2.getByRole('button', { name: 'Shuffle and cram again' }).click();
    await p2.waitForFunction(() => /^\?deck=d1&seed=[0-9a-f]{16}$/.test(location.search));
    await p2.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'app_call' && c.args.path === 'local/flashcards/cram').length === 2);
    const reads = await bodiesOf(p2, 'local/flashcards/cram');
    assert.match(reads[1].seed, /^[0-9a-f]{16}$/);
    assert.equal(reads[1].after, '');
  });

  it('a cram address without exactly one valid scope is not found', async () => {
    for (const path of ['/flashcards/cram', '/flashcards/cram?deck=a&folder=b', '/flashcards/cram?deck=../x']) {
      const { page } = await openAt(path, {});
      await page.getByText('Nothing here.').waitFor();
      assert.equal((await bodiesOf(page, 'local/flashcards/cram')).length, 0);
    }
  });
});
