import { isRouteErrorResponse, useRouteError } from 'react-router';
import { AppLink } from './AppLink';

function NotFoundBody({ notFound }: { notFound: boolean }) {
  return (
    <div className="page not-found" data-skel-page="not-found">
      <div className="not-found-inner rise">
        <div className="kicker">{notFound ? 'Not found' : 'Error'}</div>
        <h1 className="page-title">{notFound ? 'Nothing here.' : 'Something went wrong.'}</h1>
        <p className="not-found-lede">{notFound ? "That page doesn't exist in the desktop app." : 'Try again, or go back Home.'}</p>
        <div>
          <AppLink href="/" className="btn">
            Back to Home
          </AppLink>
        </div>
      </div>
    </div>
  );
}

export function NotFoundPage({ notFound = false }: { notFound?: boolean }) {
  return <NotFoundBody notFound={notFound} />;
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
