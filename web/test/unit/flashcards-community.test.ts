import { describe, expect, it } from 'vitest';
import {
  cramUrl,
  fnv1a,
  freshCramSeed,
  isReversed,
  ledgerOf,
  longestRun,
  minutesSeconds,
  readCram,
  readSittingCard,
  type Graded,
} from '../../src/screens/flashcards/flashcardModel';
import {
  communityHref,
  countLine,
  getLabel,
  heldState,
  libraryTarget,
  placeLine,
  readListing,
  readParams,
  statusLine,
  updateMessage,
  type Listing,
} from '../../src/screens/community/communityModel';

describe('card sides', () => {
  // The first three are the published FNV-1a test vectors; the rest were worked out apart, over
  // the UTF-16 code units (a non-Latin letter is one unit, an emoji two).
  it.each([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
    ['c1:0', 0x4fa51b4b],
    ['card-17:1804289383', 0xc192192a],
    ['Ωx:1', 0xa13945e1],
    ['😀:2', 0xd21370fc],
  ])('FNV-1a of %j is %i', (text, hash) => {
    expect(fnv1a(text)).toBe(hash);
  });

  it('mixed: an odd hash of "<id>:<seed>" shows the back first; a picture card never does', () => {
    const normal = { id: 'c1', cardType: 'normal' as const };
    expect(isReversed(normal, 'mixed', 0)).toBe(true);
    expect(isReversed({ id: 'card-17', cardType: 'normal' }, 'mixed', 1804289383)).toBe(false);
    expect(isReversed(normal, 'reverse', 0)).toBe(true);
    expect(isReversed(normal, 'forward', 0)).toBe(false);
    for (const d of ['forward', 'reverse', 'mixed'] as const) {
      for (let seed = 0; seed < 50; seed++) expect(isReversed({ id: `p${seed}`, cardType: 'occlusion' }, d, seed)).toBe(false);
    }
  });

  it('one card in one cram seed always shows the same side', () => {
    const seed = fnv1a('a1b2c3d4e5f60718');
    const first = isReversed({ id: 'c9', cardType: 'normal' }, 'mixed', seed);
    for (let i = 0; i < 5; i++) expect(isReversed({ id: 'c9', cardType: 'normal' }, 'mixed', fnv1a('a1b2c3d4e5f60718'))).toBe(first);
  });

  it('a fresh seed is the first 16 hex digits of a random UUID; cram addresses add seed and cursor only when given', () => {
    expect(freshCramSeed('0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9')).toBe('0f1e2d3c4b5a4978');
    expect(freshCramSeed()).toMatch(/^[0-9a-f]{16}$/);
    expect(cramUrl('folder', 'f1')).toBe('/flashcards/cram?folder=f1');
    expect(cramUrl('deck', 'd1', 'abc', 'ff')).toBe('/flashcards/cram?deck=d1&seed=abc&after=ff');
  });
});

describe('sittings', () => {
  const card = (id: string, over: Partial<ReturnType<typeof readSittingCard>> = {}) => ({ ...readSittingCard({ id }), ...over });
  const g = (rating: 1 | 2 | 3 | 4, before: [number, number | null], after: [number, number | null, number | null, string]): Graded => ({
    card: card(`c${Math.random()}`, { state: before[0], stability: before[1] }),
    rating,
    result: { state: after[0], stability: after[1], due: after[2], returns: after[3] },
  });

  it('the ledger counts ratings, returns with the earliest due, and counts cards that became mastered', () => {
    const ledger = ledgerOf([
      g(3, [2, 15], [2, 25, 9_000, 'in 25 days']),
      g(1, [2, 30], [3, 2, 1_000, 'in 10 minutes']),
      g(4, [2, 25], [2, 60, 50_000, 'in 2 months']),
      g(3, [1, null], [2, 22, 5_000, 'in 22 days']),
    ]);
    expect(ledger).toEqual({ counts: [1, 0, 2, 1], returns: 'in 10 minutes', mastered: 2 });
  });

  it('the longest run of "Got it"', () => {
    expect(longestRun([])).toBe(0);
    expect(longestRun([true, true, false, true, true, true, false])).toBe(3);
    expect(minutesSeconds(125_400)).toBe('2m 05s');
  });

  it('a 700-card folder batch keeps its counts; a batch holds at most 300 cards', () => {
    const cards = Array.from({ length: 320 }, (_, i) => ({ id: `c${i}` }));
    const b = readCram({ sitting: { scope: { kind: 'folder', id: 'f' }, label: 'F', cards, images: {}, total: 700, seen: 0, left: 400, nextAfter: 'a'.repeat(32) }, seed: 'abc', direction: 'mixed' });
    expect(b.cards).toHaveLength(300);
    expect([b.total, b.seen, b.left, b.passingPercent, b.direction]).toEqual([700, 0, 400, 70, 'mixed']);
  });
});

describe('community catalogue', () => {
  const id = '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';
  const listing = (over: Record<string, unknown> = {}): Listing => readListing({ id, title: 'Cells', listing_type: 'flashcard', item_count: 1, version: 3, download_count: 1, ...over })!;

  it('address parameters: an unknown type is ignored, a malformed listing opens nothing, each is cut to 120', () => {
    const p = readParams(new URLSearchParams({ tab: 'Library', type: 'deck', listing: 'not-a-listing', q: 'x'.repeat(200) }));
    expect(p).toEqual({ tab: 'browse', q: 'x'.repeat(120), subject: '', type: '', cursor: '', listing: null });
    expect(readParams(new URLSearchParams({ tab: 'mine', type: 'deck_pack', listing: id.toUpperCase() }))).toMatchObject({ tab: 'mine', type: 'deck_pack', listing: id.toUpperCase() });
    expect(communityHref({ tab: 'browse', q: 'heart', subject: '', type: 'quiz', cursor: 'c2', listing: id })).toBe(`/bayanihan?q=heart&type=quiz&cursor=c2&listing=${id}`);
    expect(communityHref({ tab: 'library' })).toBe('/bayanihan?tab=library');
  });

  it('held states and the get button', () => {
    const l = listing();
    expect([heldState(l, {}), heldState(l, { [id]: 2 }), heldState(l, { [id]: 3 }), heldState(l, { [id]: 4 })]).toEqual(['available', 'update', 'owned', 'owned']);
    expect(getLabel(l, {})).toBe('Get deck');
    expect(getLabel(listing({ listing_type: 'deck_pack' }), {})).toBe('Get deck pack');
    expect(getLabel(listing({ listing_type: 'mock_exam' }), {})).toBe('Get test');
    expect(getLabel(l, { [id]: 1 })).toBe('Update to v3');
    expect(getLabel(l, { [id]: 3 })).toBe('In your Library · Open');
  });

  it.each([
    ['a deck of one card', { listing_type: 'flashcard', item_count: 1 }, '1 card'],
    ['a test', { listing_type: 'quiz', item_count: 12 }, '12 questions'],
    ['a deck pack', { listing_type: 'deck_pack', deck_count: 1, item_count: 1200 }, '1 deck · 1,200 cards'],
  ])('count of %s', (_n, over, text) => {
    expect(countLine(listing(over))).toBe(text);
  });

  it('status lines: own listings show their state unless active; others what the library holds', () => {
    expect(statusLine(listing({ status: 'suspended' }), true, 'available')).toBe('v3 · suspended');
    expect(statusLine(listing({ status: 'active', download_count: 1 }), true, 'available')).toBe('1 download');
    expect(statusLine(listing({ download_count: 2400 }), false, 'available')).toBe('2,400 downloads');
    expect(statusLine(listing(), false, 'update')).toBe('Update available');
    expect(statusLine(listing(), false, 'owned')).toBe('In your library');
  });

  it('the pane line leaves out "General" and general topics; the update question names what starts over', () => {
    expect(placeLine(listing({ subject_name: 'General', topic_name: 'Others', author_display_name: 'Lia' }))).toBe('Shared by Lia');
    expect(placeLine(listing({ subject_name: 'Pharmacology', topic_name: 'Dosage' }))).toBe('Pharmacology · Dosage');
    expect(updateMessage(listing())).toBe('Replaces your copy with v3. Your review progress on this deck start over; it stays in the same folder.');
    expect(updateMessage(listing({ listing_type: 'quiz' }))).toContain('attempts on this test');
    expect(updateMessage(listing({ listing_type: 'deck_pack' }))).toMatch(/^Brings your copy up to v3\. Decks whose cards changed/);
  });

  it('a get moves to the item: a pack to its folder, a test or deck selected', () => {
    expect(libraryTarget('pack', 'f9')).toBe('/library?shelf=decks&folder=f9');
    expect(libraryTarget('test', 't9')).toBe('/library?shelf=tests&sel=t9');
    expect(libraryTarget('deck', 'd9')).toBe('/library?shelf=decks&sel=d9');
    expect(libraryTarget('deck', undefined)).toBe('/library?shelf=decks');
  });
});
