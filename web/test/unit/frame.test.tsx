import { describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { createMemoryRouter, data, RouterProvider } from 'react-router';
import { RouteErrorPage, NotFoundPage } from '../../src/app/NotFoundPage';
import { AppLink } from '../../src/app/AppLink';
import { routes } from '../../src/app/routes';

function Throws({ what }: { what: unknown }): null {
  throw what;
}

function renderRoute(element: React.ReactNode) {
  const router = createMemoryRouter([{ path: '/', element, errorElement: <RouteErrorPage /> }], { initialEntries: ['/'] });
  render(<RouterProvider router={router} />);
}

describe('failed routes', () => {
  it('a screen that throws shows the error form', () => {
    const spy = console.error;
    console.error = () => {};
    renderRoute(<Throws what={new Error('boom')} />);
    console.error = spy;
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong.');
    expect(screen.getByText('Try again, or go back Home.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Back to Home' }).getAttribute('href')).toBe('/');
  });

  it('a 404 response shows the not-found form', () => {
    const spy = console.error;
    console.error = () => {};
    renderRoute(<Throws what={new Response(null, { status: 404 })} />);
    expect(screen.getByRole('heading').textContent).toBe('Nothing here.');
    cleanup();
    const router = createMemoryRouter(
      [{ path: '/', loader: () => { throw data(null, { status: 404 }); }, element: <p>never</p>, errorElement: <RouteErrorPage /> }],
      { initialEntries: ['/'] },
    );
    render(<RouterProvider router={router} />);
    console.error = spy;
    return screen.findByText('Nothing here.');
  });

  it('screens ask for the not-found form directly', () => {
    const router = createMemoryRouter([{ path: '/', element: <NotFoundPage notFound /> }]);
    render(<RouterProvider router={router} />);
    expect(screen.getByText("That page doesn't exist in the desktop app.")).toBeTruthy();
  });
});

describe('route table', () => {
  const paths = (rs: typeof routes, prefix = ''): string[] =>
    rs.flatMap((r) => [...(r.index ? [prefix || '/'] : r.path ? [r.path] : []), ...(r.children ? paths(r.children, prefix) : [])]);

  it('has every screen path in its group', () => {
    const [full, bleed, bare] = routes.map((g) => paths([g]));
    expect(full).toEqual([
      '/', 'analytics', 'exams', 'study', 'study/exam/:id', 'study/practice', 'study/practice/:subjectId', 'study/random', 'study/mock',
      'review', 'review/history', 'review/bookmarks', 'review/mistakes', 'review/mistakes/setup', 'library', 'handouts', 'handouts/notes',
      'handouts/book/:subjectId', 'handouts/:handoutId', 'settings', 'credits', 'bayanihan', 'study/duel', 'study/duel/ladder', 'sign-in', '*',
    ]);
    expect(bleed).toEqual(['tutor', 'tutor/:id']);
    expect(bare).toEqual(['quiz/:id', 'quiz/session/:id', 'setup', 'test/:id', 'flashcards/review', 'flashcards/cram', 'ask/:id']);
    for (const g of routes) expect(g.errorElement).toBeTruthy();
  });
});

describe('AppLink', () => {
  it('links with a scheme stay plain links; others navigate in the app', () => {
    const router = createMemoryRouter([
      {
        path: '/',
        element: (
          <>
            <AppLink href="https://example.com/x" target="_blank">
              out
            </AppLink>
            <AppLink href="/study?x=1">in</AppLink>
          </>
        ),
      },
    ]);
    render(<RouterProvider router={router} />);
    expect(screen.getByText('out').getAttribute('href')).toBe('https://example.com/x');
    expect(screen.getByText('out').getAttribute('target')).toBe('_blank');
    expect(screen.getByText('in').getAttribute('href')).toBe('/study?x=1');
    expect(screen.getByText('in').getAttribute('data-pending')).toBeNull();
  });
});
