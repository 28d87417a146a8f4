// Application events: subscriptions tied to a component's life, the refresh after a sync pass that
// changed data, and the purge of cached data when another user signs in.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useAppEvent } from './appEvent';
import { queryKeys } from './query';

export { useAppEvent };

export interface SyncStatus {
  running: boolean;
  last?: unknown;
  changed: boolean;
}

// A finished pass that changed data makes every "local/" screen stale; nothing else does.
export function applySyncStatus(qc: QueryClient, status: SyncStatus): void {
  if (status && status.running === false && status.changed === true) {
    void qc.invalidateQueries({ queryKey: queryKeys.localGroup });
  }
}

export function useSyncRefresh(): void {
  const qc = useQueryClient();
  useAppEvent<SyncStatus>('sync-status', (s) => applySyncStatus(qc, s));
}

// Remembers the last signed-in user; a different user drops the previous user's cached data
// (removed, not refetched). Signing out drops nothing.
export function purgeOnUserChange(qc: QueryClient, last: { current: string | null }, userId: string | null): void {
  if (userId == null) return;
  if (last.current != null && last.current !== userId) {
    qc.removeQueries({ queryKey: queryKeys.localGroup });
    qc.removeQueries({ queryKey: queryKeys.exams });
    qc.removeQueries({ queryKey: queryKeys.firstRunGroup });
  }
  last.current = userId;
}

// One memory per cache, not per gate: every route group has its own gate, and a group change while
// signed out must not forget who was signed in before.
const lastUsers = new WeakMap<QueryClient, { current: string | null }>();

export function useUserPurge(userId: string | null): void {
  const qc = useQueryClient();
  let last = lastUsers.get(qc);
  if (!last) lastUsers.set(qc, (last = { current: null }));
  // Runs during render so that no screen of the new user reads a stale entry first.
  purgeOnUserChange(qc, last, userId);
}
