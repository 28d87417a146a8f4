// Decides what the user sees: nothing until the account status is known, the screen of an account
// state that keeps the user out, or, for a ready account, the signed-in gate (first run or the route
// inside its layout). Everything a ready account needs, the query cache included, is a script of its
// own: the signed-out gate paints without it.
import { lazy, Suspense, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { accountReady, useAccountStatus } from '../client/account';
import { startTheme } from '../client/shell';
import { ToastHost } from './Toast';
import { GateScreen } from './GateScreen';
import { StatusLine } from '../components/StatusLine';

const ReadyGate = lazy(() => import('./ReadyGate').then((m) => ({ default: m.ReadyGate })));

export type GateVariant = 'full' | 'bleed' | 'bare';

export interface GateSettings {
  theme?: unknown;
  textScale?: unknown;
  displayNameOverride?: unknown;
}

export function themeOf(settings: GateSettings | undefined): 'light' | 'dark' {
  return settings?.theme === 'light' ? 'light' : 'dark';
}

export function textScaleOf(settings: GateSettings | undefined): number {
  const s = settings?.textScale;
  return typeof s === 'number' && Number.isFinite(s) && s >= 0.85 && s <= 1.4 ? s : 1;
}

// The themed wrapper with the toast host around the gate's content.
export function ThemedFrame({ theme, scale = 1, children }: { theme: 'light' | 'dark'; scale?: number; children: ReactNode }) {
  const style = { '--text-scale': String(scale) } as CSSProperties;
  return (
    <div className={`app theme-${theme}`} style={style}>
      <ToastHost>{children}</ToastHost>
    </div>
  );
}

export function AccountGate({ variant = 'full', children }: { variant?: GateVariant; children: ReactNode }) {
  const { data: status } = useAccountStatus();
  if (status && accountReady(status)) {
    return (
      <Suspense fallback={<ThemedFrame theme={startTheme()}>{null}</ThemedFrame>}>
        <ReadyGate status={status} variant={variant}>
          {children}
        </ReadyGate>
      </Suspense>
    );
  }
  return <ThemedFrame theme={startTheme()}>{status ? <GateScreen status={status} /> : <KeychainWait />}</ThemedFrame>;
}

// While the account status is not known, the program is still opening its keys in the desktop's
// keychain, which may ask the user or take its time: after a moment the page says so.
function KeychainWait() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 1500);
    return () => clearTimeout(t);
  }, []);
  if (!shown) return null;
  return (
    <div className="keychain-wait">
      <StatusLine text="Opening your keys in this computer's keychain. If it asks you to unlock it, do so there." />
    </div>
  );
}
