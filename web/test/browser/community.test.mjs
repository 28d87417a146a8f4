// The community catalogue in Chromium with scripted replies: address parameters, shelves, the
// listing pane with get and update, reports, unpublishing and the catalogue's failures.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, fail, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite({ context: { timezoneId: 'Asia/Manila' } });
const GET = '/api/telv/bayanihan/get';
const REPORT = '/api/telv/bayanihan/report';

const uuid = (n) => `0f1e2d3c-4b5a-4978-8695-${String(n).padStart(12, '0')}`;
function listing(n, over = {}) {
  return {
    id: uuid(n),
    title: `Listing ${n}`,
    listing_type: 'flashcard',
    item_count: 40,
    deck_count: 0,
    download_count: 120 + n,
    version: 3,
    subject_name: 'Pharmacology',
    topic_name: 'Dosage',
    author_display_name: 'Lia Santos',
    description: 'Forty cards on dosage.\nChecked against the 2025 reviewer.',
    created_at: '2026-03-04T08:00:00Z',
    status: 'active',
    ...over,
  };
}

const screenReply = (main, held = {}) => ok({ exam: { id: 'e', code: 'nle', name: 'Nursing', shortName: 'NLE' }, held, tab: 'browse', main });
const home = (top, shelves) => ({ ok: true, data: { top, shelves } });

async function openCatalog(path, routes, { theme = 'dark' } = {}) {
  const o = await session.open(path, studyConfig(routes, { settings: { theme } }));
  await o.page.locator('.bayanihan, .load-failure').first().waitFor();
  return o;
}

describe('browsing', () => {
  it('an unknown type is ignored ("All types"); searching keeps only the words and the type', async () => {
    const { page } = await openCatalog('/bayanihan?type=deck&q=heart&subject=Cardio&cursor=c1', { 'local/bayanihan': screenReply({ ok: true, data: { items: [listing(1)], next_cursor: 'c2' } }) });
    await page.getByText('Listing 1').waitFor();
    assert.deepEqual((await bodiesOf(page, 'local/bayanihan'))[0], { tab: 'browse', q: 'heart', subject: 'Cardio', type: '', cursor: 'c1' });
    assert.equal(await page.getByLabel('Type').inputValue(), '');
    assert.equal(await page.getByLabel('Type').locator('option:checked').textContent(), 'All types');
    assert.equal(await page.getByRole('link', { name: 'More' }).getAttribute('href'), '/bayanihan?q=heart&subject=Cardio&cursor=c2');
    await page.getByRole('searchbox', { name: 'Search Bayanihan' }).fill('  heart failure  ');
    await page.getByLabel('Type').selectOption('deck_pack');
    await page.getByRole('button', { name: 'Search' }).click();
    await page.waitForFunction(() => location.search === '?q=heart+failure&type=deck_pack');
  });

  it('a malformed listing opens no pane; a valid one opens beside the list', async () => {
    const routes = { 'local/bayanihan': screenReply(home([], [])), 'local/bayanihan/listing': ok({ ok: true, data: listing(1) }) };
    const { page } = await openCatalog('/bayanihan?listing=not-a-listing-id', routes);
    await page.getByText('NOTHING HERE YET').waitFor();
    assert.equal(await page.getByRole('complementary', { name: 'Listing' }).count(), 0);
    assert.equal((await bodiesOf(page, 'local/bayanihan/listing')).length, 0);
    const { page: p2 } = await openCatalog(`/bayanihan?listing=${uuid(1).toUpperCase()}`, routes);
    await p2.getByRole('complementary', { name: 'Listing' }).getByRole('heading', { name: 'Listing 1' }).waitFor();
    assert.deepEqual(await bodiesOf(p2, 'local/bayanihan/listing'), [{ id: uuid(1).toUpperCase() }]);
  });

  it('"Most downloaded" stays hidden while the shelves hold fewer than five listings', async () => {
    const shelf = (subject, total, n) => ({ subject_name: subject, total, items: Array.from({ length: n }, (_, i) => listing(i + (subject === 'Pharmacology' ? 10 : 20), { subject_name: subject })) });
    const top = [listing(1), listing(2, { listing_type: 'deck_pack', deck_count: 3, item_count: 1200 }), listing(3, { listing_type: 'mock_exam', item_count: 100 })];
    const { page } = await openCatalog('/bayanihan', { 'local/bayanihan': screenReply(home(top, [shelf('Pharmacology', 2, 2), shelf('Maternity', 2, 2)])) });
    await page.getByRole('heading', { name: 'Pharmacology' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Most downloaded' }).count(), 0);

    for (const theme of ['dark', 'light']) {
      const { page: p2 } = await openCatalog('/bayanihan', { 'local/bayanihan': screenReply(home(top, [shelf('Pharmacology', 3, 3), shelf('Maternity', 2, 2)]), { [uuid(2)]: 1, [uuid(3)]: 3 }) }, { theme });
      const most = p2.locator('.catalog-shelf').first();
      await most.getByRole('heading', { name: 'Most downloaded' }).waitFor();
      assert.deepEqual(await most.locator('.cover-rank').allTextContents(), ['1', '2', '3']);
      const links = await most.locator('.cover-link').evaluateAll((ls) => ls.map((l) => l.getAttribute('aria-label')));
      assert.deepEqual(links, [
        'Flashcard deck, Listing 1, 40 cards, 121 downloads',
        'Deck pack, Listing 2, 3 decks · 1,200 cards, Update available',
        'Mock exam, Listing 3, 100 questions, In your library',
      ]);
      assert.equal(await p2.getByRole('link', { name: 'See all 3' }).getAttribute('href'), '/bayanihan?subject=Pharmacology');
      await screenshot(p2, `community-browse-${theme}`);
    }
  });

  it('offline shows its word with "Try again", which reads again', async () => {
    const { page } = await openCatalog('/bayanihan', { 'local/bayanihan': screenReply({ ok: false, code: 'offline' }) });
    await page.getByText('Bayanihan needs a connection. Connect to the internet, then try again.').waitFor();
    assert.equal(await page.locator('.catalog-note .kicker').textContent(), 'OFFLINE');
    await page.evaluate((r) => window.__mock.setRoute('local/bayanihan', r), screenReply(home([], [{ subject_name: 'Pharmacology', total: 1, items: [listing(1)] }])));
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Listing 1').waitFor();
    assert.equal((await bodiesOf(page, 'local/bayanihan')).length, 2);
  });
});

describe('listing actions', () => {
  it('"update_available" asks with its kind\'s text and resends with update true, then opens the deck', async () => {
    const routes = {
      'local/bayanihan': screenReply(home([listing(1)], [])),
      'local/bayanihan/listing': ok({ ok: true, data: listing(1) }),
      'local/library': fail(501, 'unavailable'),
    };
    const { page } = await openCatalog(`/bayanihan?listing=${uuid(1)}`, routes, { theme: 'light' });
    await page.evaluate(() =>
      window.__mock.setRoute('/api/telv/bayanihan/get', (b) => ({ status: 200, body: b.update ? { status: 'updated', kind: 'deck', id: 'd9' } : { status: 'update_available' } })),
    );
    const pane = page.getByRole('complementary', { name: 'Listing' });
    assert.equal(await pane.locator('.help').first().textContent(), 'Pharmacology · Dosage');
    await screenshot(page, 'community-listing-light');
    await pane.getByRole('button', { name: 'Get deck' }).click();
    const ask = page.getByRole('alertdialog', { name: 'Update your copy?' });
    await ask.getByText('Replaces your copy with v3. Your review progress on this deck start over; it stays in the same folder.').waitFor();
    await ask.getByRole('button', { name: 'Update' }).click();
    await page.locator('.toast').getByText('Updated in your Library.').waitFor();
    await page.waitForFunction(() => location.pathname + location.search === '/library?shelf=decks&sel=d9');
    assert.deepEqual(await bodiesOf(page, GET), [
      { listingId: uuid(1), update: false },
      { listingId: uuid(1), update: true },
    ]);
  });

  it('a deck pack opens its folder; an older copy asks first; the cover adds with its own text', async () => {
    const pack = listing(2, { listing_type: 'deck_pack', deck_count: 3, item_count: 90, version: 4 });
    const routes = {
      'local/bayanihan': screenReply(home([], [{ subject_name: 'Pharmacology', total: 2, items: [pack, listing(5)] }]), { [uuid(2)]: 2 }),
      'local/bayanihan/listing': ok({ ok: true, data: pack }),
      [GET]: ok({ status: 'added', kind: 'pack', id: 'f7' }),
    };
    const { page } = await openCatalog(`/bayanihan?listing=${uuid(2)}`, routes);
    const pane = page.getByRole('complementary', { name: 'Listing' });
    assert.deepEqual(await pane.locator('.pane-figures .kicker').allTextContents(), ['DECKS', 'CARDS', 'DOWNLOADS', 'YOU HAVE V2']);
    await pane.getByText('UPDATE AVAILABLE').waitFor();
    await pane.getByRole('button', { name: 'Update to v4' }).click();
    await page.getByRole('alertdialog', { name: 'Update your copy?' }).getByText(/^Brings your copy up to v4\./).waitFor();
    assert.equal((await bodiesOf(page, GET)).length, 0);
    await page.getByRole('button', { name: 'Update', exact: true }).click();
    await page.locator('.toast').getByText('Added to your Library.').waitFor();
    await page.waitForFunction(() => location.pathname + location.search === '/library?shelf=decks&folder=f7');
    assert.deepEqual(await bodiesOf(page, GET), [{ listingId: uuid(2), update: true }]);

    const { page: p2 } = await openCatalog('/bayanihan', { ...routes, [GET]: ok({ status: 'update_available' }) });
    await p2.getByRole('button', { name: 'Add to my library' }).click();
    await p2.locator('.toast').getByText('You have an older copy — open it to update.').waitFor();
  });

  it('"In your Library · Open" gets without update and moves there with no toast for another status', async () => {
    const routes = {
      'local/bayanihan': screenReply(home([], []), { [uuid(3)]: 3 }),
      'local/bayanihan/listing': ok({ ok: true, data: listing(3, { listing_type: 'quiz' }) }),
      [GET]: ok({ status: 'exists', kind: 'test', id: 't3' }),
    };
    const { page } = await openCatalog(`/bayanihan?listing=${uuid(3)}`, routes);
    await page.getByRole('button', { name: 'In your Library · Open' }).click();
    await page.waitForFunction(() => location.pathname + location.search === '/library?shelf=tests&sel=t3');
    assert.deepEqual(await bodiesOf(page, GET), [{ listingId: uuid(3), update: false }]);
    assert.equal(await page.locator('.toast').count(), 0);
  });

  it('a second report says it was already reported; too many reports today say so', async () => {
    const routes = { 'local/bayanihan': screenReply(home([], [])), 'local/bayanihan/listing': ok({ ok: true, data: listing(4) }) };
    const { page } = await openCatalog(`/bayanihan?listing=${uuid(4)}`, routes);
    await page.evaluate(() => {
      let n = 0;
      window.__mock.setRoute('/api/telv/bayanihan/report', () => {
        n += 1;
        if (n === 1) return { status: 200, body: { ok: true } };
        if (n === 2) return { status: 200, body: { status: 'already_reported' } };
        return { status: 429, body: { error: 'rate_limited' } };
      });
    });
    const send = async (details) => {
      await page.getByRole('button', { name: 'Report' }).click();
      const d = page.getByRole('dialog', { name: 'Report this listing' });
      assert.equal(await d.getByRole('radio', { name: 'Low quality' }).isChecked(), true);
      if (details) {
        await d.locator('label', { hasText: 'Spam' }).click();
        assert.equal(await d.getByRole('radio', { name: 'Spam' }).isChecked(), true);
        await d.getByLabel('Details (optional)').fill(details);
      }
      await d.getByRole('button', { name: 'Send report' }).click();
      return d;
    };
    let d = await send('  Copied from a paid reviewer.  ');
    await page.locator('.toast').getByText('Report sent. Thank you.').waitFor();
    await d.waitFor({ state: 'detached' });
    d = await send(null);
    await page.locator('.toast').getByText("You've already reported this one.").waitFor();
    d = await send(null);
    await page.locator('.toast.bad').getByText("You've sent a lot of reports today. Try again tomorrow.").waitFor();
    assert.ok(await d.isVisible());
    assert.deepEqual(await bodiesOf(page, REPORT), [
      { listingId: uuid(4), reason: 'spam', comment: 'Copied from a paid reviewer.' },
      { listingId: uuid(4), reason: 'low_quality' },
      { listingId: uuid(4), reason: 'low_quality' },
    ]);
  });

  it('my published listings unpublish after asking; an unavailable listing says so', async () => {
    const routes = {
      'local/bayanihan': ok({ exam: { shortName: 'NLE' }, held: {}, tab: 'mine', main: { ok: true, data: { listings: [listing(6, { status: 'suspended' }), listing(7)] } } }),
      'local/bayanihan/listing': ok({ ok: false, code: 'not_found' }),
      '/api/telv/bayanihan/unpublish': ok(),
    };
    const { page } = await openCatalog('/bayanihan?tab=mine', routes);
    assert.deepEqual(await page.locator('.cover-status').allTextContents(), ['v3 · suspended', '127 downloads']);
    assert.deepEqual(await page.locator('.cover-caption').allTextContents(), ['Pharmacology', 'Pharmacology']);
    await page.getByRole('button', { name: 'Unpublish' }).first().click();
    const d = page.getByRole('alertdialog', { name: 'Unpublish?' });
    await d.getByText('"Listing 6" leaves the Bayanihan catalog. Copies people already downloaded stay theirs.').waitFor();
    await d.getByRole('button', { name: 'Unpublish' }).click();
    await page.locator('.toast').getByText('Removed from Bayanihan.').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/bayanihan/unpublish'), [{ listingId: uuid(6) }]);
    await page.getByRole('link', { name: /Listing 7/ }).click();
    await page.getByText("That listing isn't available anymore.").waitFor();
  });

  it('without an exam the catalogue points to the exams; a failed first read offers a retry', async () => {
    const { page } = await openCatalog('/bayanihan', { 'local/bayanihan': ok({ exam: null, held: {} }) });
    await page.getByText('Download a board exam first — Bayanihan shares decks and tests among learners of the same exam.').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Your exams' }).getAttribute('href'), '/exams');
    const { page: p2 } = await openCatalog('/bayanihan', {});
    await p2.getByRole('button', { name: 'Try again' }).waitFor();
  });
});
