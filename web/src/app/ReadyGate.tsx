// The gate of a ready account: it keeps the cache clean across users and fresh after sync, reads the
// settings that theme the page, the announcements and the program's version, and shows nothing while
// the first-run state loads, then the first run or the route inside its layout.
import { Suspense, useEffect, useState, type ReactNode } from 'react';
import { QueryClientProvider, useQuery } from '@tanstack/react-query';
import type { AccountStatus } from '../client/account';
import { readLocal, useLocalQuery } from '../client/local';
import { queryClient, queryKeys } from '../client/query';
import { useSyncRefresh, useUserPurge } from '../client/events';
import { appVersion, inShell, startTheme } from '../client/shell';
import { startSkeletonRecorder } from '../components/skeletonLayout';
import { PageSkeleton } from '../components/Skeleton';
import { ScreenFallback } from './screenFallback';
import { textScaleOf, themeOf, ThemedFrame, type GateSettings, type GateVariant } from './AccountGate';
import { AppLayout } from './AppLayout';
import { UpdateOffer } from './UpdateOffer';
import { Announcements } from './Announcements';
import { FirstRunScreen } from '../screens/firstrun/FirstRunScreen';
import { schedulePreload } from './screenPreload';
// Every signed-in screen's style sheet, loaded (before this script runs) only once an account is ready.
import '../styles/signed-in.css';

// Screens are recorded for their skeletons from the first signed-in screen on, for the page's life;
// no signed-out screen has a skeleton.
let recording = false;
function recordSkeletons(): void {
  if (recording) return;
  recording = true;
  startSkeletonRecorder();
}

// The program's version: undefined until the shell answered, null when it gave none (and outside it).
function useAppVersion(): string | null | undefined {
  const [version, setVersion] = useState<string | null | undefined>(() => (inShell() ? undefined : null));
  useEffect(() => {
    if (!inShell()) return;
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
  }, []);
  return version;
}

interface Props {
  status: AccountStatus;
  variant: GateVariant;
  children: ReactNode;
}

export function ReadyGate(props: Props) {
  return (
    <QueryClientProvider client={queryClient}>
      <ScreenFallback.Provider value={PageSkeleton}>
        <ReadyContent {...props} />
      </ScreenFallback.Provider>
    </QueryClientProvider>
  );
}

function ReadyContent({ status, variant, children }: Props) {
  const userId = status.user?.id ?? null;
  useUserPurge(userId);
  useSyncRefresh();
  useEffect(recordSkeletons, []);

  const settings = useLocalQuery<{ settings?: GateSettings }>('local/settings', {});
  const announcements = useLocalQuery<unknown>('local/announcements', {}, { enabled: variant !== 'bare', retries: 3 });
  const version = useAppVersion();
  const firstRun = useQuery<{ done?: unknown }>({
    queryKey: queryKeys.firstRun(userId ?? ''),
    queryFn: () => readLocal<{ done?: unknown }>('local/first-run'),
    staleTime: 0,
    retry: false,
    enabled: userId != null,
  });

  const s = settings.data?.settings;
  const theme = settings.isPending ? startTheme() : themeOf(s);

  const settled = userId != null && !firstRun.isPending && firstRun.data?.done !== false;
  useEffect(() => {
    if (settled && inShell()) schedulePreload();
  }, [settled]);

  let content: ReactNode = null;
  if (userId != null && firstRun.isPending) {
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
    <ThemedFrame theme={theme} scale={textScaleOf(s)}>
      <Suspense fallback={null}>{content}</Suspense>
    </ThemedFrame>
  );
}
