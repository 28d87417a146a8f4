// Stand-ins for parts of the interface that later work builds: they say so and never pretend to
// have done their job.

// Placeholder route element for a screen that is not built yet.
export function ScreenStandin({ title }: { title: string }) {
  return (
    <div className="page standin">
      <div className="kicker">Not in this build yet</div>
      <h1 className="page-title">{title}</h1>
      <div className="card standin-card">
        <p className="standin-text">This screen isn't part of this build yet.</p>
        <p className="help">The app frame, navigation and account are in place; this screen follows in a later build.</p>
      </div>
    </div>
  );
}
