// Decides what the user sees: nothing until the account status is known, the screen of an account
// state that keeps the user out, the first run, or the route inside its layout. It also keeps the
// cache clean across users and fresh after sync, and reads the settings that theme the page.
import { lazy, Suspense, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { accountReady, useAccountStatus } from '../client/account';
import { readLocal, useLocalQuery } from '../client/local';
import { queryKeys } from '../client/query';
import { useSyncRefresh, useUserPurge } from '../client/events';
import { appVersion, inShell, startTheme } from '../client/shell';
import { ToastHost } from './Toast';
import { GateScreen } from './GateScreen';
import { StatusLine } from '../components/StatusLine';

// What only a signed-in user sees is a script of its own: the signed-out gate paints without it.
// Its loading starts as soon as the account is known to be ready, beside that user's first reads.
const loadSignedIn = () => import('./SignedInFrame');
const AppLayout = lazy(() => loadSignedIn().then((m) => ({ default: m.AppLayout })));
const UpdateOffer = lazy(() => loadSignedIn().then((m) => ({ default: m.UpdateOffer })));
const Announcements = lazy(() => loadSignedIn().then((m) => ({ default: m.Announcements })));
const FirstRunScreen = lazy(() => loadSignedIn().then((m) => ({ default: m.FirstRunScreen })));

export type GateVariant = 'full' | 'bleed' | 'bare';

interface SettingsReply {
  settings?: { theme?: unknown; textScale?: unknown; displayNameOverride?: unknown };
}

export function themeOf(settings: SettingsReply['settings'] | undefined): 'light' | 'dark' {
  return settings?.theme === 'light' ? 'light' : 'dark';
}

export function textScaleOf(settings: SettingsReply['settings'] | undefined): number {
  const s = settings?.textScale;
  return typeof s === 'number' && Number.isFinite(s) && s >= 0.85 && s <= 1.4 ? s : 1;
}

// The program's version: undefined until the shell answered, null when it gave none (and outside it).
function useAppVersion(enabled: boolean): string | null | undefined {
  const [version, setVersion] = useState<string | null | undefined>(() => (inShell() ? undefined : null));
  useEffect(() => {
    if (!enabled || !inShell()) return;
    let live = true;
    appVersion().then(
      (v) => {
        if (live) setVersion(typeof v === 'string' && v !== '' ? v : null);
      },
      () => {
        if (live) setVersion(null);
      },
    );
    return () => {
      live = false;
    };
  }, [enabled]);
  return version;
}

export function AccountGate({ variant = 'full', children }: { variant?: GateVariant; children: ReactNode }) {
  const { data: status } = useAccountStatus();
  const userId = status?.user?.id ?? null;
  useUserPurge(userId);
  useSyncRefresh();
  const ready = accountReady(status);
  useEffect(() => {
    if (ready) void loadSignedIn();
  }, [ready]);

  const settings = useLocalQuery<SettingsReply>('local/settings', {}, { enabled: ready });
  const announcements = useLocalQuery<unknown>('local/announcements', {}, {
    enabled: ready && variant !== 'bare',
    retries: 3,
  });
  const version = useAppVersion(ready);
  const firstRun = useQuery<{ done?: unknown }>({
    queryKey: queryKeys.firstRun(userId ?? ''),
    queryFn: () => readLocal<{ done?: unknown }>('local/first-run'),
    staleTime: 0,
    retry: false,
    enabled: ready && userId != null,
  });

  const s = settings.data?.settings;
  const theme = settings.isPending ? startTheme() : themeOf(s);
  const style = { '--text-scale': String(textScaleOf(s)) } as CSSProperties;

  let content: ReactNode = null;
  if (!status) {
    content = <KeychainWait />;
  } else if (!ready) {
    content = <GateScreen status={status} />;
  } else if (userId != null && firstRun.isPending) {
    content = null;
  } else if (firstRun.data && firstRun.data.done === false) {
    content = <FirstRunScreen />;
  } else if (variant === 'bare') {
    content = children;
  } else {
    content = (
      <AppLayout
        user={status.user}
        nameOverride={s?.displayNameOverride}
        bleed={variant === 'bleed'}
        announcements={<Announcements reply={announcements.data} version={version} userId={userId} />}
      >
        <UpdateOffer />
        {status.access.state === 'offline' ? (
          <div className="notice offline-notice" role="status">
            You're offline. Study on — your progress syncs when you're back.
          </div>
        ) : null}
        {children}
      </AppLayout>
    );
  }

  return (
    <div className={`app theme-${theme}`} style={style}>
      <ToastHost>
        <Suspense fallback={null}>{content}</Suspense>
      </ToastHost>
    </div>
  );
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
