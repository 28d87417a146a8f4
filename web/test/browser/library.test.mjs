// The library screen in Chromium against the mock shell: shelves, search, folders, the op runner's
// failures and successes, new items and publishing.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, ok, studyConfig } from './harness/study.mjs';
import { card, folder, installLibraryRoutes, libDeck, library, libTest, NOW, storedQuestion } from './harness/library.mjs';

const session = browserSuite({ clock: NOW, context: { timezoneId: 'Asia/Manila' } });
const OP = '/api/telv/library/op';

async function openLibrary(path, lib, { theme = 'dark' } = {}) {
  const routes = { '/api/telv/bayanihan/publish': ok(), '/api/telv/bayanihan/unpublish': ok() };
  const o = await session.open(path, studyConfig(routes, { settings: { theme } }), { init: installLibraryRoutes, initArg: lib });
  await o.page.locator('.library, .not-found').first().waitFor();
  return o;
}

// Makes the next library ops answer `reply` (a plain reply object).
const failOps = (page, reply) => page.evaluate((r) => (window.__opReply = r), reply);
const toast = (page) => page.locator('.toast');

const sample = () =>
  library({
    tests: [
      libTest('t1', { title: 'Vital signs drill', isNew: true, createdAt: NOW - 5 * 3_600_000 }),
      libTest('t2', { title: 'Community mock', testType: 'mock_exam', subjectName: 'Community Health Nursing', folderId: 'ft1', published: { listingId: 'l-1' } }),
      libTest('t3', { title: 'Old drill', createdAt: NOW - 40 * 86_400_000, folderId: 'ft2', subjectName: 'General' }),
    ],
    decks: [
      libDeck('d1', { title: 'Lab values', due: 4, cardCount: 3, mastery: { new: 1, learning: 1, almost: 0, mastered: 1 } }),
      libDeck('d2', { title: 'Drug names', folderId: 'fd1', cardCount: 5, due: 2 }),
      libDeck('d3', { title: 'Antidotes', folderId: 'fd2', cardCount: 7, due: 1 }),
    ],
    folders: [folder('ft1', 'test', 'Board week'), folder('ft2', 'test', 'Archive', 'ft1'), folder('fd1', 'deck', 'Pharmacology'), folder('fd2', 'deck', 'Toxicology', 'fd1'), folder('fd3', 'deck', 'Empty', 'fd2')],
    items: { t1: [storedQuestion(0), storedQuestion(1, { type: 'sata', options: [{ text: 'A', is_correct: true }, { text: 'B', is_correct: true }, { text: 'C', is_correct: false }] })] },
    cards: {
      d1: [card('d1-c1'), card('d1-c2', { state: 2, stability: 30, firstReviewedAt: NOW - 9e8, due: NOW + 12 * 86_400_000 }), card('d1-c3', { cardType: 'occlusion' })],
    },
  });

describe('shelves', () => {
  it('a shelf all under "General" shows no chips; subjects filter; a search is a flat list across folders', async () => {
    const general = library({ tests: [libTest('a', { subjectName: 'General' }), libTest('b', { subjectName: 'General' })] });
    const { page } = await openLibrary('/library', general);
    await page.getByText('Test a').waitFor();
    assert.equal(await page.getByRole('group', { name: 'Subjects' }).count(), 0);

    const { page: p2 } = await openLibrary('/library?shelf=tests', sample());
    const chips = p2.getByRole('group', { name: 'Subjects' }).getByRole('button');
    assert.deepEqual(await chips.allTextContents(), ['Fundamentals of Nursing', 'Community Health Nursing', 'General']);
    assert.equal(await p2.locator('.kicker.library-meta').textContent(), '3 PRACTICE TESTS  ·  RECENT FIRST');
    // Folders start closed; the search finds items inside them, flat.
    assert.equal(await p2.getByText('Old drill').count(), 0);
    await p2.getByPlaceholder('Search tests').fill('  OLD ');
    await p2.locator('.lib-list > .lib-rows .lib-row').first().waitFor();
    assert.deepEqual(await p2.locator('.lib-list > .lib-rows .lib-row-name').allTextContents(), ['Old drill']);
    assert.equal(await p2.locator('.folder-tree').isVisible(), false);
    await p2.getByPlaceholder('Search tests').fill('zzz');
    await p2.getByText('Nothing matches that search. Try a different title or topic.').waitFor();
    await p2.getByPlaceholder('Search tests').fill('');
    // A chip filters the tree's items; choosing it again clears it.
    await chips.filter({ hasText: 'Community Health Nursing' }).click();
    await p2.getByRole('button', { name: /Board week/ }).click();
    assert.deepEqual(await p2.locator('.lib-row-name').allTextContents(), ['Community mock']);
    await chips.filter({ hasText: 'Community Health Nursing' }).click();
    await p2.getByText('Vital signs drill').waitFor();
  });

  it('folders count their whole subtree; "Open" shows the folder; a folder that is not there is not found', async () => {
    const { page } = await openLibrary('/library?shelf=decks', sample(), { theme: 'light' });
    const pharma = page.getByRole('button', { name: /Pharmacology/ });
    assert.equal(await pharma.locator('.folder-count').textContent(), '2 DECKS · 3 DUE TODAY');
    assert.equal(await page.locator('.kicker.library-meta').textContent(), '3 DECKS · 7 DUE TODAY  ·  RECENT FIRST');
    await pharma.click();
    await page.getByRole('button', { name: /Toxicology/ }).waitFor();
    await page.getByRole('link', { name: 'Open folder Pharmacology' }).click();
    await page.getByRole('region', { name: 'Folder' }).getByText('2 decks · 3 cards due today').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Review 3 due' }).getAttribute('href'), '/flashcards/review?folder=fd1');
    assert.equal(await page.getByRole('link', { name: 'Cram all 12' }).getAttribute('href'), '/flashcards/cram?folder=fd1');
    await screenshot(page, 'library-folder-light');
    await page.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog', { name: 'Delete this folder?' }).getByText('This also deletes 2 folders, 2 decks, 0 tests and 12 cards.').waitFor();

    const { page: p2 } = await openLibrary('/library?shelf=decks&folder=nope', sample());
    await p2.getByText('Nothing here.').waitFor();
  });

  it('the deck detail: statuses, due labels, the mastery split and the review and cram links', async () => {
    for (const theme of ['dark', 'light']) {
      const { page } = await openLibrary('/library?shelf=decks&sel=d1', sample(), { theme });
      const deck = page.getByRole('region', { name: 'Deck' });
      await deck.getByText('FLASHCARD DECK').waitFor();
      assert.deepEqual(await deck.locator('.card-status').allTextContents(), ['NEW', 'MASTERED', 'NEW']);
      assert.deepEqual(await deck.locator('.card-due').allTextContents(), ['', 'IN 12D', '']);
      assert.equal(await deck.getByRole('img', { name: '1 new, 1 learning, 0 almost, 1 mastered' }).count(), 1);
      assert.equal(await deck.getByRole('link', { name: 'Review 4 due cards' }).getAttribute('href'), '/flashcards/review?deck=d1');
      assert.equal(await deck.getByRole('link', { name: 'Cram all 3' }).getAttribute('href'), '/flashcards/cram?deck=d1');
      // A picture card has no "Edit".
      assert.equal(await deck.getByRole('button', { name: 'Edit' }).count(), 2);
      await screenshot(page, `library-decks-${theme}`);
    }
  });
});

describe('changes', () => {
  it('every failed op keeps its dialog and input and shows its text', async () => {
    const cases = [
      {
        name: 'rename',
        open: async (p) => {
          await p.getByRole('button', { name: 'More actions' }).click();
          await p.getByRole('menuitem', { name: 'Rename' }).click();
        },
        dialog: 'Rename test',
        fill: async (d) => d.getByLabel('Title').fill('Unit   2'),
        confirm: 'Save',
        reply: { status: 409, body: { error: 'changed' } },
        text: 'This changed on another device. Reload to see the latest, then try again.',
        kept: async (d) => assert.equal(await d.getByLabel('Title').inputValue(), 'Unit   2'),
        sent: { op: 'item.rename', kind: 'test', id: 't1', title: 'Unit 2' },
      },
      {
        name: 'new folder',
        open: (p) => p.getByRole('button', { name: 'New folder' }).click(),
        dialog: 'New folder',
        fill: async (d) => d.getByLabel('Folder name').fill('Week 3'),
        confirm: 'Create',
        reply: { status: 400, body: { error: 'invalid', reason: 'x'.repeat(200) } },
        text: 'Check your entries and try again.',
        kept: async (d) => assert.equal(await d.getByLabel('Folder name').inputValue(), 'Week 3'),
        sent: { op: 'folder.create', kind: 'test', name: 'Week 3', parentId: null },
      },
      {
        name: 'move',
        open: async (p) => {
          await p.getByRole('button', { name: 'More actions' }).click();
          await p.getByRole('menuitem', { name: 'Move to folder' }).click();
        },
        dialog: 'Move to folder',
        fill: async (d) => d.getByRole('radio', { name: 'Archive' }).check(),
        confirm: 'Move',
        reply: { status: 404, body: { error: 'not_found' } },
        text: 'That item is gone — it may have been deleted on another device.',
        kept: async (d) => assert.equal(await d.getByRole('radio', { name: 'Archive' }).isChecked(), true),
        sent: { op: 'item.move', kind: 'test', ids: ['t1'], folderId: 'ft2' },
      },
      {
        name: 'subject',
        open: async (p) => {
          await p.getByRole('button', { name: 'More actions' }).click();
          await p.getByRole('menuitem', { name: 'Change subject' }).click();
        },
        dialog: 'Change subject',
        fill: async (d) => d.getByLabel('Subject').selectOption('Community Health Nursing'),
        confirm: 'Save',
        reply: { status: 503, body: { error: 'busy' } },
        text: 'Still saving your last change. Try again in a moment.',
        kept: async (d) => assert.equal(await d.getByLabel('Subject').inputValue(), 'Community Health Nursing'),
        sent: { op: 'item.subject', kind: 'test', id: 't1', subjectId: 's2', subjectName: 'Community Health Nursing' },
      },
      {
        name: 'new test',
        open: (p) => p.getByRole('button', { name: 'New test' }).click(),
        dialog: 'New test',
        fill: async (d) => {
          await d.getByLabel('Title').fill('Cardiac drill');
          await d.getByLabel('Mock exam · timed').check();
        },
        confirm: 'Create',
        reply: { status: 400, body: { error: 'invalid', reason: 'That title is taken.' } },
        text: 'That title is taken.',
        kept: async (d) => assert.equal(await d.getByLabel('Title').inputValue(), 'Cardiac drill'),
        sent: { op: 'test.create', title: 'Cardiac drill', subjectId: null, subjectName: 'General', folderId: null, examCode: 'nle', testType: 'mock_exam' },
      },
    ];
    for (const c of cases) {
      const { page } = await openLibrary('/library?shelf=tests&sel=t1', sample());
      await page.getByRole('region', { name: 'Test' }).waitFor();
      await failOps(page, c.reply);
      await c.open(page);
      const d = page.getByRole('dialog', { name: c.dialog });
      await c.fill(d);
      await d.getByRole('button', { name: c.confirm }).click();
      await toast(page).getByText(c.text).waitFor();
      assert.ok(await d.isVisible(), `${c.name}: the dialog stays`);
      await c.kept(d);
      const sent = (await bodiesOf(page, OP)).filter((b) => b.op !== 'item.opened');
      assert.deepEqual(sent, [c.sent], c.name);
    }
  });

  it('a name that only differs in spaces keeps "Save" disabled', async () => {
    const { page } = await openLibrary('/library?shelf=tests&sel=t3', sample());
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const d = page.getByRole('dialog', { name: 'Rename test' });
    await d.getByLabel('Title').fill('  Old   drill ');
    assert.ok(await d.getByRole('button', { name: 'Save' }).isDisabled());
    await d.getByLabel('Title').fill('Old drills');
    assert.ok(await d.getByRole('button', { name: 'Save' }).isEnabled());
  });

  it('moving a folder offers neither it nor its subfolders; deleting it goes back to the shelf', async () => {
    const { page } = await openLibrary('/library?shelf=decks&folder=fd1', sample());
    await page.getByRole('button', { name: 'Move folder' }).click();
    const d = page.getByRole('dialog', { name: 'Move folder' });
    assert.deepEqual(await d.getByRole('radio').evaluateAll((els) => els.map((e) => e.parentElement.textContent)), ['Unfiled (shelf root)']);
    assert.ok(await d.getByRole('button', { name: 'Move' }).isDisabled());
    await d.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await toast(page).getByText('Folder deleted.').waitFor();
    await page.waitForFunction(() => location.search === '?shelf=decks');
    assert.deepEqual((await bodiesOf(page, OP)).at(-1), { op: 'folder.delete', id: 'fd1' });
  });

  it('a new test is created, then selected; a new item sends "item.opened" once', async () => {
    const lib = sample();
    const { page } = await openLibrary('/library?shelf=tests', lib);
    await page.evaluate(() => {
      window.__opReply = (b) => {
        if (b.op !== 'test.create') return { status: 200, body: { ok: true } };
        window.__lib.index.tests.unshift({ ...window.__lib.index.tests[0], id: 'new-1', title: b.title, isNew: true, createdAt: Date.now() });
        window.__lib.items['new-1'] = [];
        return { status: 200, body: { ok: true, id: 'new-1' } };
      };
    });
    await page.getByRole('button', { name: 'New test' }).click();
    const d = page.getByRole('dialog', { name: 'New test' });
    assert.ok(await d.getByRole('button', { name: 'Create' }).isDisabled());
    await d.getByLabel('Title').fill('Cardiac drill');
    await d.getByRole('button', { name: 'Create' }).click();
    await page.waitForFunction(() => location.search === '?shelf=tests&sel=new-1');
    await page.getByRole('region', { name: 'Test' }).getByRole('heading', { name: 'Cardiac drill' }).waitFor();
    await d.waitFor({ state: 'detached' });
    await page.getByText('No questions yet — add the first one.').waitFor();
    // Other changes refresh the screen; the opened mark is not sent again.
    await page.getByRole('button', { name: 'New folder' }).click();
    await page.getByRole('dialog', { name: 'New folder' }).getByLabel('Folder name').fill('X');
    await page.getByRole('dialog', { name: 'New folder' }).getByRole('button', { name: 'Create' }).click();
    await toast(page).getByText('Folder created.').waitFor();
    await page.getByRole('link', { name: /Vital signs drill/ }).click();
    await page.getByRole('region', { name: 'Test' }).getByRole('heading', { name: 'Vital signs drill' }).waitFor();
    await page.getByRole('link', { name: /Cardiac drill/ }).click();
    await page.getByRole('region', { name: 'Test' }).getByRole('heading', { name: 'Cardiac drill' }).waitFor();
    const opened = (await bodiesOf(page, OP)).filter((b) => b.op === 'item.opened');
    assert.deepEqual(opened, [
      { op: 'item.opened', kind: 'test', id: 'new-1' },
      { op: 'item.opened', kind: 'test', id: 't1' },
    ]);
    await screenshot(page, 'library-tests-dark');
  });

  it('publish, republish and unpublish toast their texts', async () => {
    const lib = sample();
    lib.current = { t2: false };
    const { page } = await openLibrary('/library?shelf=tests&sel=t1', lib, { theme: 'light' });
    await page.getByRole('region', { name: 'Test' }).waitFor();
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Publish to Bayanihan' }).click();
    const d = page.getByRole('dialog', { name: 'Publish to Bayanihan' });
    await d.getByText('This shares "Vital signs drill" publicly.', { exact: false }).waitFor();
    assert.equal(await d.locator('.publish-facts').innerText(), 'CATALOG NLE\nQUESTIONS 2');
    await d.getByLabel('Description (optional)').fill('  Ten pulse questions.  ');
    await screenshot(page, 'library-publish-light');
    await d.getByRole('button', { name: 'Publish' }).click();
    await toast(page).getByText('Published to Bayanihan.').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/bayanihan/publish'), [{ kind: 'test', id: 't1', description: 'Ten pulse questions.', examCode: 'nle' }]);

    await page.getByRole('button', { name: /Board week/ }).click();
    await page.getByRole('link', { name: /Community mock/ }).click();
    await page.getByRole('region', { name: 'Test' }).getByRole('heading', { name: 'Community mock' }).waitFor();
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Republish' }).click();
    const r = page.getByRole('dialog', { name: 'Republish' });
    assert.equal(await r.getByLabel('Description (optional)').count(), 0);
    await r.getByRole('button', { name: 'Republish' }).click();
    await toast(page).getByText('Republished.').waitFor();
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Unpublish' }).click();
    await page.getByRole('alertdialog', { name: 'Unpublish?' }).getByRole('button', { name: 'Unpublish' }).click();
    await toast(page).getByText('Removed from Bayanihan.').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/bayanihan/publish'), [
      { kind: 'test', id: 't1', description: 'Ten pulse questions.', examCode: 'nle' },
      { kind: 'test', id: 't2', examCode: 'nle' },
    ]);
    assert.deepEqual(await bodiesOf(page, '/api/telv/bayanihan/unpublish'), [{ listingId: 'l-1' }]);
  });
});
