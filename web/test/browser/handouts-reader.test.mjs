// The handout reader in Chromium against the mock shell: opening place, reading position, activity,
// the read mark, highlights, bookmarks and problem reports.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { bodiesOf, browserSuite, fail, ok, studyConfig } from './harness/study.mjs';
import { handoutReply, storedAnchor } from './harness/handouts.mjs';

const session = browserSuite();
const CLOCK = new Date('2026-05-04T09:30:00+08:00').getTime();

async function open(path, routes = {}, options = {}) {
  const o = await session.open(path, studyConfig({ 'local/handout': ok(handoutReply()), ...routes }), { context: { timezoneId: 'Asia/Manila' }, ...options });
  await o.page.locator('.ho-doc').waitFor();
  return o;
}

const toast = (page) => page.locator('.toast').first();
const blockTop = (page, id) => page.evaluate((b) => document.querySelector(`[data-block="${b}"]`).getBoundingClientRect().top, id);

// Scrolls so that the block's top is the window's top: the blocks above it are out of view.
const scrollToTop = (page, id) => page.evaluate((b) => window.scrollBy(0, document.querySelector(`[data-block="${b}"]`).getBoundingClientRect().top), id);

// Selects from `from` (block id, code units into its first text span) to `to`, then releases the pointer.
async function select(page, from, to) {
  await page.evaluate(
    ([a, b]) => {
      const textOf = ([id, off]) => [document.querySelector(`[data-block="${id}"] [data-off]`).firstChild, off];
      const r = document.createRange();
      r.setStart(...textOf(a));
      r.setEnd(...textOf(b));
      const s = getSelection();
      s.removeAllRanges();
      s.addRange(r);
      document.querySelector('.ho-doc').dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    },
    [from, to],
  );
  await page.locator('.ho-popover').waitFor();
}

describe('handout reader: opening and reading position', () => {
  for (const c of [
    { name: 'an upper-case block is ignored for the saved block', query: '?block=ABC', reading: { completed: false, lastBlockId: 'p3x2' }, at: 'p3x2' },
    { name: 'a valid block wins over the saved one', query: '?block=p1x0', reading: { completed: false, lastBlockId: 'p3x2' }, at: 'p1x0' },
    { name: 'a completed handout opens at the top', query: '', reading: { completed: true, lastBlockId: 'p3x2' }, at: null },
    { name: 'the first block opens at the top', query: '', reading: { completed: false, lastBlockId: 'hd' }, at: null },
  ]) {
    it(c.name, async () => {
      const { page } = await open(`/handouts/ho1${c.query}`, { 'local/handout': ok(handoutReply({ reading: c.reading })) });
      await page.waitForTimeout(100);
      if (c.at === null) assert.equal(await page.evaluate(() => window.scrollY), 0);
      else {
        const top = await blockTop(page, c.at);
        assert.ok(top >= 40 && top <= 72, `block top at ${top}`);
      }
    });
  }

  it('saves at most one position per interval while scrolling, never the same block twice', async () => {
    const { page } = await open('/handouts/ho1', {}, { clock: CLOCK });
    for (let i = 0; i < 40; i++) {
      await page.evaluate(() => window.scrollBy(0, 120));
      await page.waitForTimeout(20);
      await page.clock.runFor(500);
    }
    const saves = await bodiesOf(page, '/api/telv/handout-reading');
    assert.ok(saves.length >= 1 && saves.length <= 2, JSON.stringify(saves));
    for (let i = 1; i < saves.length; i++) assert.notEqual(saves[i].lastBlockId, saves[i - 1].lastBlockId);
    assert.ok(saves.every((s) => s.handoutId === 'ho1' && /^(p|h|s)\d/.test(s.lastBlockId)));
    // Standing still: the interval finds nothing new to save.
    await page.clock.runFor(25_000);
    assert.equal((await bodiesOf(page, '/api/telv/handout-reading')).length, saves.length);
  });

  it('pings activity at once, then at most once per 15 seconds', async () => {
    const { page } = await open('/handouts/ho1', {}, { clock: CLOCK });
    const pings = async () => (await bodiesOf(page, 'local/handout-active')).length;
    assert.equal(await pings(), 1);
    for (let s = 0; s < 14; s++) {
      await page.keyboard.press('Shift');
      await page.clock.runFor(1000);
    }
    assert.equal(await pings(), 1);
    await page.clock.runFor(1500);
    await page.keyboard.press('Shift');
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.args?.path === 'local/handout-active').length === 2);
  });

  it('marks read with the top block, unread without one, and restores the flag on failure', async () => {
    const { page } = await open('/handouts/ho1', { '/api/telv/handout-mark': ok({ ok: true }) });
    await scrollToTop(page, 'p2x0');
    await page.waitForTimeout(150);
    const toggle = page.locator('.ho-read-toggle');
    await toggle.click();
    await toast(page).filter({ hasText: 'Marked as read' }).waitFor();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await toggle.click();
    await toast(page).filter({ hasText: 'Marked as unread' }).waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/handout-mark'), [
      { handoutId: 'ho1', read: true, lastBlockId: 'p2x0' },
      { handoutId: 'ho1', read: false },
    ]);
    await page.evaluate(() => window.__mock.setRoute('/api/telv/handout-mark', { status: 503, body: { error: 'offline' } }));
    await toggle.click();
    await toast(page).filter({ hasText: "You're offline" }).waitFor();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    assert.equal(await toggle.textContent(), 'Mark as read');
  });

  it('moves to the reply’s handout id in place, keeping the block', async () => {
    const { page } = await open('/handouts/st-alias?block=p1x0');
    await page.waitForURL(session.origin + '/handouts/ho1?block=p1x0');
    assert.deepEqual((await bodiesOf(page, 'local/handout')).map((b) => b.id), ['st-alias', 'ho1']);
    // The blank page the browser starts on, then this one: the alias left no entry.
    assert.equal(await page.evaluate(() => history.length), 2);
  });

  it('keeps the open reader when the handout is fetched again', async () => {
    const { page } = await open('/handouts/ho1', { '/api/telv/handout-mark': ok({ ok: true }) });
    await page.locator('.ho-read-toggle').click();
    await toast(page).filter({ hasText: 'Marked as read' }).waitFor();
    await page.evaluate(() => window.__mock.emit('sync-status', { running: false, last: null, changed: true }));
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.args?.path === 'local/handout').length === 2);
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.ho-read-toggle').getAttribute('aria-pressed'), 'true');
  });

  it('shows the not-found page for a 404 and its own message when offline', async () => {
    let { page } = await session.open('/handouts/nope', studyConfig({ 'local/handout': fail(404, 'not_found') }));
    await page.getByText(/not found|can.t find|doesn.t exist/i).first().waitFor();
    ({ page } = await session.open('/handouts/ho1', studyConfig({ 'local/handout': fail(503, 'offline') })));
    await page.getByText('Connect to the internet to open this handout the first time. After that it opens offline.').waitFor();
  });
});

describe('handout reader: highlights, bookmarks and reports', () => {
  const markReply = (marks, bookmarks = []) => ok(handoutReply({ marks, bookmarks }));

  it('opens a mark’s popover on a click inside it and closes it on plain text', async () => {
    const marks = [{ id: 'm1', blockId: 'p0x0', anchor: storedAnchor('p0x0', 0, 11), color: 2, note: 'mine', createdAt: 1 }];
    const { page } = await open('/handouts/ho1', { 'local/handout': markReply(marks) });
    assert.equal(await page.evaluate(() => CSS.highlights.get('ho-c2')?.size), 1);
    assert.equal(await page.evaluate(() => CSS.highlights.get('ho-note')?.size), 1);
    await page.locator('[data-block="p0x0"] [data-off="0"]').click({ position: { x: 12, y: 8 } });
    const pop = page.locator('.ho-popover');
    await pop.waitFor();
    assert.equal(await pop.getByRole('button', { name: 'Blue' }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await pop.locator('.ho-popover-btn').allTextContents(), ['Edit note', 'Remove']);
    await page.locator('[data-block="p0x3"] [data-off="0"]').click({ position: { x: 200, y: 8 } });
    await pop.waitFor({ state: 'detached' });
  });

  it('adds a highlight that stops at the end of the first field and is painted', async () => {
    const { page } = await open('/handouts/ho1', { '/api/telv/handout-marks': ok({ id: 'mk9' }) });
    await select(page, ['p0x0', 12], ['p0x1', 5]);
    await page.locator('.ho-popover').getByRole('button', { name: 'Green' }).click();
    await page.locator('.ho-highlight-row').waitFor();
    const text = 'Paragraph 1 of topic 1 explains the income rules in plain words, \uFFFC then the deductions and the final tax due for the year.';
    assert.deepEqual(await bodiesOf(page, '/api/telv/handout-marks'), [{ op: 'add', handoutId: 'ho1', blockId: 'p0x0', path: 'text', start: 12, end: text.length, color: 1, note: null }]);
    assert.equal(await page.locator('.ho-highlight-quote').first().textContent(), text.slice(12).replace('\uFFFC', '[formula]'));
    assert.equal(await page.evaluate(() => CSS.highlights.get('ho-c1')?.size), 1);
    assert.equal(await page.evaluate(() => getSelection().isCollapsed), true);
  });

  it('widens to the word, and says so when a handout has too many highlights', async () => {
    const { page } = await open('/handouts/ho1', { '/api/telv/handout-marks': fail(400, 'too_many') });
    await select(page, ['p0x2', 2], ['p0x2', 4]); // inside "Paragraph"
    await page.locator('.ho-popover').getByRole('button', { name: 'Yellow' }).click();
    await toast(page).filter({ hasText: 'This handout already has a lot of highlights.' }).waitFor();
    const [body] = await bodiesOf(page, '/api/telv/handout-marks');
    assert.deepEqual([body.start, body.end], [0, 9]);
    assert.equal(await page.locator('.ho-highlight-row').count(), 0);
  });

  it('keeps the note dialog and its text when saving fails', async () => {
    const marks = [{ id: 'm1', blockId: 'p0x0', anchor: storedAnchor('p0x0', 0, 11), color: 0, note: null, createdAt: 1 }];
    const { page } = await open('/handouts/ho1', { 'local/handout': markReply(marks), '/api/telv/handout-marks': fail(503, 'offline') });
    await page.locator('[data-block="p0x0"] [data-off="0"]').click({ position: { x: 12, y: 8 } });
    await page.locator('.ho-popover').getByRole('button', { name: 'Note' }).click();
    const dialog = page.getByRole('dialog', { name: 'Note' });
    await dialog.getByLabel('Note').fill('Remember the thresholds');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await toast(page).filter({ hasText: "You're offline" }).waitFor();
    assert.equal(await dialog.getByLabel('Note').inputValue(), 'Remember the thresholds');
    await page.evaluate(() => window.__mock.setRoute('/api/telv/handout-marks', { status: 200, body: { id: 'm1' } }));
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.ho-highlight-note').textContent(), 'Remember the thresholds');
    assert.deepEqual((await bodiesOf(page, '/api/telv/handout-marks')).at(-1), { op: 'note', id: 'm1', note: 'Remember the thresholds' });
  });

  it('groups bookmarks by page: one toggle removes both, a gone block stands at its old index', async () => {
    const bookmarks = [
      { id: 'b1', blockId: 's0', i: 1, label: null, heading: 'Topic number 1', contentVersion: 3, createdAt: 10 },
      { id: 'b2', blockId: 'h0', i: 2, label: 'Phone', heading: 'Topic number 1', contentVersion: 3, createdAt: 20 },
      // Block "gone" was removed; the block now at index 20 (p2x3) is on page "s2".
      { id: 'b3', blockId: 'gone', i: 20, label: null, heading: 'Old heading', contentVersion: 3, createdAt: 30 },
      // Made on newer content than this handout: not listed.
      { id: 'b4', blockId: 'gone2', i: 5, label: null, heading: null, contentVersion: 9, createdAt: 40 },
    ];
    const { page } = await open('/handouts/ho1', { 'local/handout': markReply([], bookmarks), '/api/telv/handout-bookmark': ok({ ok: true }) });
    assert.equal(await page.locator('.ho-bookmarks .kicker').textContent(), 'BOOKMARKS · 2');
    assert.deepEqual(await page.locator('.ho-bookmark-title').allTextContents(), ['Phone', 'Topic number 3']);
    assert.equal(await page.locator('.ho-bookmark-sub').textContent(), 'Topic number 1');
    const toggle = page.locator('.ho-toggle').first();
    assert.equal(await toggle.textContent(), 'Bookmark');
    await scrollToTop(page, 's0');
    await page.waitForFunction(() => document.querySelector('.ho-toggle').textContent === 'Bookmarked');
    await toggle.click();
    await toast(page).filter({ hasText: 'Removed bookmark' }).waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/handout-bookmark'), [{ op: 'remove', handoutId: 'ho1', ids: ['b1', 'b2'] }]);
    assert.equal(await toggle.textContent(), 'Bookmark');
    await page.evaluate(() => window.__mock.setRoute('/api/telv/handout-bookmark', { status: 200, body: { id: 'b9' } }));
    await toggle.click();
    await toast(page).filter({ hasText: 'Page bookmarked' }).waitFor();
    assert.deepEqual((await bodiesOf(page, '/api/telv/handout-bookmark')).at(-1), { op: 'add', handoutId: 'ho1', blockId: 's0', heading: 'Topic number 1' });
  });

  it('lists a highlight whose text is gone under the earlier version, with only Delete', async () => {
    const gone = storedAnchor('p1x1', 0, 9, { blockHash: 'old', quote: 'Vanished words', prefix: '', suffix: '' });
    const moved = storedAnchor('p1x2', 12, 22, { blockHash: 'older' });
    const marks = [
      { id: 'm1', blockId: 'p1x1', anchor: gone, color: 3, note: 'was here', createdAt: 5 },
      { id: 'm2', blockId: 'p1x2', anchor: moved, color: 1, note: null, createdAt: 6 },
    ];
    const { page } = await open('/handouts/ho1', { 'local/handout': markReply(marks), '/api/telv/handout-marks': ok({ id: 'm1' }) });
    assert.equal(await page.locator('.ho-highlights > .kicker').textContent(), 'YOUR HIGHLIGHTS · 1');
    assert.equal(await page.locator('.ho-updated').textContent(), 'Updated text');
    const old = page.locator('.ho-detached');
    assert.equal(await old.locator('.kicker').textContent(), 'FROM AN EARLIER VERSION · 1');
    assert.deepEqual(await old.getByRole('button').allTextContents(), ['Delete']);
    await old.getByRole('button', { name: 'Delete' }).click();
    await old.waitFor({ state: 'detached' });
    assert.deepEqual(await bodiesOf(page, '/api/telv/handout-marks'), [{ op: 'delete', id: 'm1' }]);
    await screenshot(page, 'handout-reader-marks');
  });

  it('reports a page: already reported, queued while offline, and a daily limit that keeps the dialog', async () => {
    const { page } = await open('/handouts/ho1', { '/api/telv/report-handout': ok({ already: true }) });
    const report = async () => {
      await page.getByRole('button', { name: 'Report', exact: true }).click();
      const d = page.getByRole('dialog', { name: 'Report a problem on this page' });
      await d.getByText('Typo or wording').click();
      await d.getByRole('button', { name: 'Submit report' }).click();
      return d;
    };
    let d = await report();
    await toast(page).filter({ hasText: "Already reported. Thanks — you've already reported this page." }).waitFor();
    await d.waitFor({ state: 'detached' });
    const [body] = await bodiesOf(page, '/api/telv/report-handout');
    assert.deepEqual(body, { handoutId: 'ho1', blockId: 'hd', blockHash: 'hhd', docHash: 'doc-hash-1', contentVersion: 3, online: false, target: 'page', pageLabel: null, reason: 'typo_or_wording', comment: '' });
    await page.evaluate(() => window.__mock.setRoute('/api/telv/report-handout', { status: 200, body: { queued: true } }));
    d = await report();
    await toast(page).filter({ hasText: "Report saved. It's sent when you're back online." }).waitFor();
    await page.evaluate(() => window.__mock.setRoute('/api/telv/report-handout', { status: 429, body: { error: 'daily_limit_reached' } }));
    d = await report();
    await toast(page).filter({ hasText: "You've sent a lot of reports today. Try again tomorrow." }).waitFor();
    assert.equal(await d.isVisible(), true);
  });
});
