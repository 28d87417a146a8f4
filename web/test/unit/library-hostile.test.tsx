// Synced documents and backend pages are outside input: the library, flashcard and catalogue screens
// read any shape without throwing, and picture masks never reach a recursive walk.
import { describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { createQueryClient } from '../../src/client/query';
import { ToastHost } from '../../src/app/Toast';
import { LibraryScreen } from '../../src/screens/library/LibraryScreen';
import { FlashcardReviewPage } from '../../src/screens/flashcards/FlashcardReview';
import { FlashcardCramPage } from '../../src/screens/flashcards/FlashcardCram';
import { CommunityScreen } from '../../src/screens/community/CommunityScreen';
import { TestPage } from '../../src/screens/testplayer/TestPage';
import { parseMask } from '../../src/screens/flashcards/flashcardModel';
import { installBridge } from './bridge';

const region = (id: unknown, x: unknown = 0.1) => ({ id, x, y: 0.2, w: 0.3, h: 0.1 });

describe('picture masks', () => {
  it.each([
    ['100,000 levels deep', '['.repeat(100_000) + ']'.repeat(100_000), []],
    ['deep inside the regions', JSON.stringify({ regions: [region('a')] }).replace('"a"', '"a","deep":' + '['.repeat(20_000) + ']'.repeat(20_000)), [{ id: 'a', x: 0.1, y: 0.2, w: 0.3, h: 0.1, answer: null }]],
    ['1 MB long', JSON.stringify({ regions: [region('a'), { id: 'pad', x: 'x'.repeat(1_000_000) }] }), []],
    ['not JSON', '{"regions": [', []],
    ['regions not a list', '{"regions": {"a": 1}}', []],
    ['a list at the top', '[{"regions": []}]', []],
    [
      'non-numeric coordinates and duplicate ids',
      JSON.stringify({ regions: [region('a'), region('b', '0.5'), region('a', 0.9), region(7), region('c', Number.MAX_VALUE), null, 'x'] }),
      [
        { id: 'a', x: 0.1, y: 0.2, w: 0.3, h: 0.1, answer: null },
        { id: 'c', x: 1, y: 0.2, w: 0.3, h: 0.1, answer: null },
      ],
    ],
    ['not a text', { regions: [region('a')] }, []],
  ])('%s', (_n, text, regions) => {
    expect(parseMask(text)).toEqual(regions);
  });
});

const uuid = '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';
const deepMask = '{"regions":' + '['.repeat(30_000) + ']'.repeat(30_000) + '}';

function renderAt(path: string, element: React.ReactNode, reply: unknown) {
  installBridge({ app_call: () => ({ status: 200, body: reply }) });
  const router = createMemoryRouter([{ path: '*', element }], { initialEntries: [path] });
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <ToastHost>
        <RouterProvider router={router} />
      </ToastHost>
    </QueryClientProvider>,
  );
}

const libraryReplies: [string, unknown][] = [
  ['null', null],
  ['a list', []],
  ['an index of wrong types', { index: { exams: 'x', folders: 5, tests: {}, decks: null } }],
  [
    'items with missing or foreign members',
    {
      index: {
        exams: [null, { id: 3, subjects: [1, { name: 2 }] }],
        folders: [null, { id: 'f', kind: 'deck', parentId: 'f' }, { id: 'g', kind: 'tests', parentId: 'h' }, { id: 'h', kind: 'test', parentId: 'g' }, { id: '../x', kind: 'deck' }],
        tests: [null, 1, { id: {} }, { id: 't1', title: 5, createdAt: 'yesterday', bestCorrect: 'x', published: [] }],
        decks: [{ id: 'd1', mastery: [], cardCount: 'many', createdAt: '2026-01-01T00:00:00Z' }],
      },
      examId: 7,
      test: { test: { id: 't1' }, items: 'x', images: [1], version: 5 },
      deck: { deck: 5, cards: 'x' },
    },
  ],
];

describe('screens read any shape', () => {
  it.each(libraryReplies)('the library with %s', async (_n, reply) => {
    const { container } = renderAt('/library?shelf=tests&sel=t1', <LibraryScreen />, reply);
    await waitFor(() => expect(container.querySelector('[data-skel-page="library"]')).not.toBeNull());
    expect(screen.getByRole('heading', { name: 'Library' })).toBeTruthy();
  });

  it.each([
    ['cards of wrong types', { cards: 'x', images: 5, direction: 9, total: 'many', scope: [] }, "You're all caught up."],
    [
      'a picture card with a deep mask and foreign members',
      { label: 5, cards: [null, { id: 'c1', cardType: 'occlusion', occlusionMaskJson: deepMask, occlusionImagePath: 'p', targetMaskId: {} }], images: { p: 'blob:x' } },
      'CARD 1 OF 1',
    ],
  ])('the review with %s', async (_n, reply, text) => {
    renderAt('/flashcards/review?deck=d1', <FlashcardReviewPage />, reply);
    await screen.findByText(text, { exact: false });
  });

  it('the cram with a sitting of wrong types', async () => {
    renderAt('/flashcards/cram?deck=d1', <FlashcardCramPage />, { sitting: { cards: [{ id: 'c1', front: 3 }], total: 'x', seen: -5, left: null }, seed: 4 });
    await screen.findByText('CARD 1 OF 1', { exact: false });
  });

  it('a test detail of wrong types is not found, not a crash', async () => {
    renderAt('/test/t1', <TestPage />, { detail: { test: 'x' }, passingPercent: 'x' });
    await screen.findByText('Nothing here.');
  });

  it.each([
    ['no exam of the right type', { exam: 'NLE', held: [], main: 5 }, 'Download a board exam first'],
    ['a main result of wrong types', { exam: { shortName: 5 }, held: { x: 'y' }, main: { ok: 'yes' } }, "The catalog isn't available right now."],
    [
      'shelves and listings with missing or foreign members',
      {
        exam: { shortName: 'NLE' },
        held: { [uuid]: '3' },
        main: { ok: true, data: { top: 'x', shelves: [null, { subject_name: 5 }, { subject_name: 'Pharmacology', total: 'x', items: [{ id: 'bad' }, { id: uuid, listing_type: 'nope', version: 'x', title: ['t'] }] }] } },
      },
      'Pharmacology',
    ],
  ])('the catalogue with %s', async (_n, reply, text) => {
    renderAt('/bayanihan', <CommunityScreen />, reply);
    await screen.findByText(text, { exact: false });
  });
});
