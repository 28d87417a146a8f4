export function LoadFailure({ retry, message }: { retry: () => void; message?: string }) {
  return (
    <div className="page load-failure">
      <div className="card">
        <p>{message ?? 'We couldn’t open this on your computer just now.'}</p>
        <button type="button" className="btn" onClick={() => retry()}>
          Try again
        </button>
      </div>
    </div>
  );
}
