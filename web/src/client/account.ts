// The account status and the account actions. The status is read once per page and then kept: every
// "account-status" event and every action's result replace it. It lives in a small store of its own,
// not in the query cache, so that the signed-out gate paints without loading the cache at all.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { callCommand, inShell, listenEvent } from './shell';
import { previewAccount } from './preview';
import { useAppEvent } from './appEvent';
import type { AccountStatus } from './account-types';

export * from './account-types';

export function fetchAccountStatus(): Promise<AccountStatus> {
  if (!inShell()) return Promise.resolve(previewAccount());
  return callCommand<AccountStatus>('account_status');
}

// A failed status read is tried once more after this long, as the page's other reads are.
export const ACCOUNT_RETRY_MS = 1000;

export class AccountStore {
  private status: AccountStatus | undefined;
  private loading = false;
  // How many "account-status" events the store has taken in. A call that was under way when one
  // arrived answers older news than the event: the event's status stands.
  private eventsSeen = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly retryMs = ACCOUNT_RETRY_MS) {}

  get = (): AccountStatus | undefined => this.status;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(status: AccountStatus): void {
    this.status = status;
    for (const l of [...this.listeners]) l();
  }

  takeEvent(status: AccountStatus): void {
    this.eventsSeen += 1;
    this.set(status);
  }

  async unlessOvertaken(call: () => Promise<AccountStatus>): Promise<AccountStatus> {
    const seen = this.eventsSeen;
    const status = await call();
    if (this.eventsSeen === seen) return status;
    return this.status ?? status;
  }

  // Reads the status unless it is known or being read. After two failed tries it stays unknown until
  // the next gate mounts or an event brings it.
  load(): void {
    if (this.status !== undefined || this.loading) return;
    this.loading = true;
    const attempt = (left: number): Promise<void> =>
      this.unlessOvertaken(fetchAccountStatus).then(
        (s) => this.set(s),
        () => (left > 0 ? new Promise<void>((r) => setTimeout(r, this.retryMs)).then(() => attempt(left - 1)) : undefined),
      );
    void attempt(1).finally(() => {
      this.loading = false;
    });
  }
}

export function createAccountStore(retryMs = ACCOUNT_RETRY_MS): AccountStore {
  return new AccountStore(retryMs);
}

// The page's one account status.
export const accountStore = createAccountStore();

// Asks for the page's status as the page's script starts, before the first render, so that the
// answer travels while React starts and the gate paints in its first pass; the page's own
// subscription takes the status events from then on, so that none sent meanwhile is missed.
export function startAccountStatus(store: AccountStore = accountStore): void {
  if (inShell()) listenEvent<AccountStatus>('account-status', (s) => store.takeEvent(s)).catch(() => {});
  store.load();
}

export function useAccountStatus(store: AccountStore = accountStore): { data: AccountStatus | undefined } {
  useAppEvent<AccountStatus>('account-status', (s) => store.takeEvent(s));
  const data = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => store.load(), [store]);
  return { data };
}

async function act(store: AccountStore, cmd: string, args?: Record<string, unknown>): Promise<AccountStatus | undefined> {
  if (!inShell()) return undefined;
  const status = await store.unlessOvertaken(() => callCommand<AccountStatus>(cmd, args));
  store.set(status);
  return status;
}

export function accountActions(store: AccountStore = accountStore) {
  return {
    signIn: (provider: 'apple' | 'google') => act(store, 'account_sign_in', { provider }),
    cancelSignIn: () => act(store, 'account_cancel_sign_in'),
    retry: () => act(store, 'account_retry'),
    signOut: () => act(store, 'account_sign_out'),
    keychainRetry: () => act(store, 'keychain_retry'),
    reauth: async (provider: 'apple' | 'google' = 'google') => {
      if (!inShell()) return;
      await callCommand('account_reauth', { provider });
    },
  };
}

export type AccountActions = ReturnType<typeof accountActions>;

export function useAccountActions(store: AccountStore = accountStore): AccountActions {
  return useMemo(() => accountActions(store), [store]);
}
