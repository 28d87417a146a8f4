// The full-window page of the account states and the first run: always dark, brand at the top, an
// optional chapter row, a title with an emphasized last part, a lede and a row of actions.
import { useState, type ReactNode } from 'react';
import { BrandMark } from '../components/BrandMark';
import { useAccountActions } from '../client/account';

export interface FocusPageProps {
  chapter?: string;
  label?: string;
  title: ReactNode;
  emphasis?: ReactNode;
  lede?: ReactNode;
  children?: ReactNode;
  aside?: ReactNode;
  above?: ReactNode;
  className?: string;
}

export function Brand() {
  return (
    <div className="focus-brand">
      <BrandMark size={34} />
      <span className="focus-brand-name">Telv</span>
    </div>
  );
}

export function FocusPage({ chapter, label, title, emphasis, lede, children, aside, above, className }: FocusPageProps) {
  return (
    <div className={`focus-page theme-dark${className ? ` ${className}` : ''}`}>
      <header className="focus-top rise">
        <Brand />
      </header>
      {above}
      <main className={aside ? 'focus-main focus-split' : 'focus-main'}>
        <div className="focus-copy">
          {chapter || label ? (
            <div className="focus-chapter rise rise-1">
              {chapter ? <span>{chapter}</span> : null}
              {chapter && label ? <span className="focus-chapter-rule" aria-hidden="true" /> : null}
              {label ? <span>{label}</span> : null}
            </div>
          ) : null}
          <h1 className="focus-title rise rise-2">
            {title}
            {emphasis ? <em>{emphasis}</em> : null}
          </h1>
          {lede ? <p className="focus-lede rise rise-3">{lede}</p> : null}
          {children ? <div className="focus-actions rise rise-4">{children}</div> : null}
        </div>
        {aside ? <div className="focus-aside rise rise-3">{aside}</div> : null}
      </main>
    </div>
  );
}

// "Try again": runs the given action (the account retry by default), disabled while it runs.
export function RetryButton({ label = 'Try again', action }: { label?: string; action?: () => Promise<unknown> }) {
  const actions = useAccountActions();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await (action ?? actions.retry)();
    } catch {
      /* the button stays usable after a failure */
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className="btn" disabled={busy} onClick={run}>
      {busy ? 'Checking…' : label}
    </button>
  );
}

export function SignOutButton() {
  const { signOut } = useAccountActions();
  return (
    <button type="button" className="btn-ghost" onClick={() => void signOut().catch(() => {})}>
      Sign out
    </button>
  );
}
