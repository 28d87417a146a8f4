// Stand-ins for parts of the interface that later work builds: they say so and never pretend to
// have done their job.
import { useLocation } from 'react-router';
import { AppLink } from './AppLink';

// Placeholder route element for a screen that is not built yet; `next` is a built screen that does
// the stand-in's main job meanwhile (the page's query string is carried over).
export function ScreenStandin({ title, next }: { title: string; next?: { href: string; label: string } }) {
  const { search } = useLocation();
  return (
    <div className="page standin">
      <div className="kicker">Not in this build yet</div>
      <h1 className="page-title">{title}</h1>
      <div className="card standin-card">
        <p className="standin-text">This screen isn't part of this build yet.</p>
        <p className="help">The app frame, navigation and account are in place; this screen follows in a later build.</p>
        {next ? (
          <AppLink href={next.href + search} className="btn standin-next">
            {next.label}
          </AppLink>
        ) : null}
      </div>
    </div>
  );
}
