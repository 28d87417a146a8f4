// The account status query and the account actions. Every action's result replaces the query.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import { callCommand, inShell } from './shell';
import { previewAccount } from './preview';
import { queryKeys } from './query';
import { useAppEvent } from './events';
import type { AccountStatus } from './account-types';

export * from './account-types';

export function fetchAccountStatus(): Promise<AccountStatus> {
  if (!inShell()) return Promise.resolve(previewAccount());
  return callCommand<AccountStatus>('account_status');
}

// How many "account-status" events each cache has taken in. A status call that was under way when
// one arrived answers older news than the event: the event's status stands.
const eventsSeen = new WeakMap<QueryClient, number>();

function takeEvent(qc: QueryClient, status: AccountStatus): void {
  eventsSeen.set(qc, (eventsSeen.get(qc) ?? 0) + 1);
  qc.setQueryData(queryKeys.account, status);
}

async function unlessOvertaken(qc: QueryClient, call: () => Promise<AccountStatus>): Promise<AccountStatus> {
  const seen = eventsSeen.get(qc) ?? 0;
  const status = await call();
  if ((eventsSeen.get(qc) ?? 0) === seen) return status;
  return qc.getQueryData<AccountStatus>(queryKeys.account) ?? status;
}

export function useAccountStatus() {
  const qc = useQueryClient();
  useAppEvent<AccountStatus>('account-status', (s) => takeEvent(qc, s));
  return useQuery<AccountStatus>({
    queryKey: queryKeys.account,
    queryFn: () => unlessOvertaken(qc, fetchAccountStatus),
    staleTime: Infinity,
  });
}

async function act(qc: QueryClient, cmd: string, args?: Record<string, unknown>): Promise<AccountStatus | undefined> {
  if (!inShell()) return undefined;
  const status = await unlessOvertaken(qc, () => callCommand<AccountStatus>(cmd, args));
  qc.setQueryData(queryKeys.account, status);
  return status;
}

export function accountActions(qc: QueryClient) {
  return {
    signIn: (provider: 'apple' | 'google') => act(qc, 'account_sign_in', { provider }),
    cancelSignIn: () => act(qc, 'account_cancel_sign_in'),
    retry: () => act(qc, 'account_retry'),
    signOut: () => act(qc, 'account_sign_out'),
    keychainRetry: () => act(qc, 'keychain_retry'),
    reauth: async (provider: 'apple' | 'google' = 'google') => {
      if (!inShell()) return;
      await callCommand('account_reauth', { provider });
    },
  };
}

export type AccountActions = ReturnType<typeof accountActions>;

export function useAccountActions(): AccountActions {
  const qc = useQueryClient();
  return useMemo(() => accountActions(qc), [qc]);
}
