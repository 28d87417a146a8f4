// The handout shelf, a subject's book and the notes screen in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, fail, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();
const open = (path, routes, options = {}) => session.open(path, studyConfig({ 'local/handout-audio-index': ok({ audio: { h2: { durationMs: 430_000, stale: false } } }), ...routes }), options);

const subject = (id, name, position, states, over = {}) => ({
  id, name, position, chapters: 3, hasQuickReference: true, total: states.length, read: states.filter((s) => s === 'read').length,
  started: states.filter((s) => s !== 'notStarted').length, states, next: null, ...over,
});

describe('handout shelf', () => {
  it('says every handout is read, with a green bar and finished subjects', async () => {
    const reply = { exam: { name: 'Certified Accountant' }, total: 3, read: 3, inProgress: 0, notesCount: 4, resume: null, subjects: [subject('s1', 'Taxation', 1, ['read', 'read']), subject('s2', 'Ελληνικά και Tiếng Việt', 2, ['read'])] };
    const { page } = await open('/handouts', { 'local/handouts': ok(reply) });
    await page.getByText('Every handout read.').waitFor();
    assert.equal(await page.locator('.shelf-summary .thin-bar > span').evaluate((e) => e.style.background), 'var(--green)');
    assert.deepEqual(await page.locator('.subject-foot').allTextContents(), ['Finished · Read it again', 'Finished · Read it again']);
    assert.equal(await page.locator('.shelf-count .pill').textContent(), ' Notes 4');
    assert.equal(await page.locator('.subject-card .help').first().textContent(), 'Quick Reference and 3 chapters');
  });

  it('leads to the next handout with its narration badge, and merges 300 states on a narrow card', async () => {
    const states = Array.from({ length: 300 }, (_, i) => (i < 100 ? 'read' : i < 110 ? 'inProgress' : 'notStarted'));
    const reply = {
      exam: { name: 'Certified Accountant' }, total: 300, read: 100, inProgress: 10, notesCount: 0,
      resume: { id: 'h2', title: 'Value-added tax', lastBlockId: 'p3', upNext: false, subjectName: 'Taxation', subjectPosition: 1, state: 'inProgress' },
      subjects: [subject('s1', 'Taxation', 1, states, { next: { id: 'h2', title: 'Value-added tax', lastBlockId: 'p3', upNext: true } })],
    };
    const { page } = await open('/handouts', { 'local/handouts': ok(reply) }, { viewport: { width: 960, height: 640 } });
    await page.locator('.resume-card').waitFor();
    assert.equal(await page.locator('.resume-card').getAttribute('href'), '/handouts/h2?block=p3');
    assert.equal(await page.locator('.resume-card .narration-badge').textContent(), ' 7 min');
    assert.equal(await page.getByText('10 more are in progress.').count(), 1);
    assert.match(await page.locator('.subject-foot').textContent(), /^Up nextValue-added tax/);
    assert.equal(await page.locator('.reading-segments rect').count(), 3);
    await screenshot(page, 'handouts-shelf-960');
  });

  it('shows four chapters for topics A, B, A, B and the not-found page for an unknown subject', async () => {
    const e = (id, topicId, state) => ({ id, kind: 'subtopic', title: `Handout ${id}`, topicId, topic: `Topic ${topicId}`, state });
    const book = { subject: { name: 'Taxation', position: 1 }, examId: 'e1', entries: [{ id: 'q', kind: 'quick_reference', title: 'QR', topicId: '', topic: '', state: 'read' }, e('1', 'A', 'read'), e('2', 'B', 'inProgress'), e('3', 'A', 'notStarted'), e('4', 'B', 'notStarted')], resume: null };
    let { page } = await open('/handouts/book/s1', { 'local/handouts/book': ok({ book }) });
    await page.locator('.chapter').first().waitFor();
    assert.deepEqual(await page.locator('.chapter-mark').allTextContents(), ['REF', 'CH. 1', 'CH. 2', 'CH. 3', 'CH. 4']);
    assert.equal(await page.locator('.shelf-head .kicker').textContent(), 'HANDOUTS · 2 OF 5 READ · 1 IN PROGRESS');
    await screenshot(page, 'handouts-book');
    ({ page } = await open('/handouts/book/nope', { 'local/handouts/book': fail(404, 'not_found') }));
    await page.getByText(/not found|can.t find|doesn.t exist/i).first().waitFor();
  });
});

describe('handout notes', () => {
  const reply = {
    exam: { id: 'e1', name: 'Certified Accountant' }, total: 2, withNotes: 0, bookmarks: 0, truncated: false, bookmarkSubjects: [],
    subjects: [{ id: 's1', name: 'Taxation', position: 1, handouts: [{ id: 'h1', kind: 'subtopic', title: 'Income tax', marks: [{ id: 'm1', kind: 'highlight', blockId: 'p1', color: 1, snapshot: ' the rate of \uFFFC applies ', note: null }, { id: 'm2', kind: 'highlight', blockId: 'p2', color: 9, snapshot: 'gross income', note: null }] }] }],
  };

  it('lists plain highlights under All and nothing under With notes', async () => {
    let { page } = await open('/handouts/notes', { 'local/handouts/notes': ok(reply) });
    await page.locator('.notes-row').first().waitFor();
    assert.deepEqual(await page.locator('.notes-snapshot').allTextContents(), ['the rate of … applies', 'gross income']);
    assert.deepEqual(await page.locator('.notes-bar').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor)), ['rgb(159, 211, 160)', 'rgb(242, 212, 107)']);
    assert.equal(await page.locator('.notes-row').first().getAttribute('href'), '/handouts/h1?block=p1');
    assert.deepEqual(await page.locator('.notes-tabs a').evaluateAll((els) => els.map((e) => e.getAttribute('href'))), ['/handouts/notes?exam=e1', '/handouts/notes?exam=e1&filter=notes', '/handouts/notes?exam=e1&filter=bookmarks']);
    await screenshot(page, 'handouts-notes');
    ({ page } = await open('/handouts/notes?filter=notes', { 'local/handouts/notes': ok(reply) }));
    await page.getByText('No notes yet. Click a highlight in a handout to add one.').waitFor();
  });
});
