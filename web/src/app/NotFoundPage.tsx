import { isRouteErrorResponse, useNavigate, useRouteError } from 'react-router';
import { AppLink } from './AppLink';

// Whether the page has an earlier entry of its own to go back to (the router numbers its entries).
function canGoBack(): boolean {
  const idx = (window.history.state as { idx?: unknown } | null)?.idx;
  return typeof idx === 'number' && idx > 0;
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <button type="button" className="btn-ghost" onClick={() => void navigate(-1)}>
      Back
    </button>
  );
}

function NotFoundBody({ notFound, back = false }: { notFound: boolean; back?: boolean }) {
  return (
    <div className="page not-found" data-skel-page="not-found">
      <div className="not-found-inner rise">
        <div className="kicker">{notFound ? 'Not found' : 'Error'}</div>
        <h1 className="page-title">{notFound ? 'Nothing here.' : 'Something went wrong.'}</h1>
        <p className="not-found-lede">{notFound ? "That page doesn't exist in the desktop app." : 'Try again, or go back Home.'}</p>
        <div className="not-found-actions">
          {back && canGoBack() ? <BackButton /> : null}
          <AppLink href="/" className="btn">
            Back to Home
          </AppLink>
        </div>
      </div>
    </div>
  );
}

// `back` adds a step back through the history, for screens shown without the side bar.
export function NotFoundPage({ notFound = false, back = false }: { notFound?: boolean; back?: boolean }) {
  return <NotFoundBody notFound={notFound} back={back} />;
}

// The error element of a route group: a 404 response reads as "not found", anything else as an error.
export function RouteErrorPage() {
  const err = useRouteError();
  // A 404 reaches here as the router's error response (from route data) or as a thrown Response.
  const notFound = (isRouteErrorResponse(err) || err instanceof Response) && err.status === 404;
  return (
    <div className="app theme-dark route-error">
      <main className="main">
        <NotFoundBody notFound={notFound} />
      </main>
    </div>
  );
}
