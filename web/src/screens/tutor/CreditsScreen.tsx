// "/credits": the tutor's AI credit balance as the backend reports it, and how credits are spent.
import { Icon } from '../../components/Icon';
import { ListSkeleton } from '../../components/Skeleton';
import { LocalError, useLocalQuery } from '../../client/local';
import { formatCredits } from './tutorModel';

export function CreditsScreen() {
  const q = useLocalQuery<{ balance?: unknown }>('local/credits');
  const balance = typeof q.data?.balance === 'number' && Number.isFinite(q.data.balance) ? q.data.balance : null;
  const code = q.error instanceof LocalError ? q.error.code : q.isError ? 'failed' : null;
  let line: string;
  if (balance != null) line = 'Shared with your phone — spend them anywhere.';
  else if (code === 'offline') line = "Your balance shows when you're online.";
  else line = "Your balance couldn't be loaded.";
  return (
    <div className="page credits" data-skel-page="credits">
      <header className="credits-head">
        <h1 className="page-title">AI credits</h1>
        <p className="lede">What powers your Velmira tutor chats.</p>
      </header>
      <section className="card credits-card" aria-labelledby="credits-balance">
        <h2 className="kicker" id="credits-balance">
          Current balance
        </h2>
        {q.isPending ? (
          <ListSkeleton rows={2} label="Asking for your balance" />
        ) : (
          <>
            <div className="credits-figure">
              <Icon name="bolt" size={30} className="credits-bolt" />
              <span className="credits-number mono">{balance != null ? formatCredits(balance) : '—'}</span>
              <span className="credits-unit">credits</span>
            </div>
            <p className="help">{line}</p>
            {balance == null ? (
              <div>
                <button type="button" className="btn-ghost" disabled={q.isFetching} onClick={() => void q.refetch()}>
                  Try again
                </button>
              </div>
            ) : null}
          </>
        )}
      </section>
      <section className="card credits-card">
        <h2 className="kicker">How credits work</h2>
        <ul className="credits-how">
          <li>
            <Icon name="tutor" size={20} />
            Each message to Velmira spends credits based on the answer's length
          </li>
          <li>
            <Icon name="timer" size={20} />
            Credits never expire — use them at your pace
          </li>
        </ul>
      </section>
    </div>
  );
}
