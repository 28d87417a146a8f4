import { describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { createQueryClient, queryKeys } from '../../src/client/query';
import { useLocalQuery } from '../../src/client/local';
import { applySyncStatus, purgeOnUserChange, useSyncRefresh, useUserPurge } from '../../src/client/events';
import { accountActions, createAccountStore, useAccountStatus, type AccountStore, type AccountStatus } from '../../src/client/account';
import { downloadExam, examProgressFraction, examState } from '../../src/client/exams';
import { installBridge, reply } from './bridge';

function wrapper(qc: QueryClient) {
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
}

const appCalls = (invoke: ReturnType<typeof installBridge>['invoke']) => invoke.mock.calls.filter((c) => c[0] === 'app_call').length;

describe('query cache', () => {
  it('uses one retry, no refetch on focus and a 30 s stale time by default', () => {
    const d = createQueryClient().getDefaultOptions().queries;
    expect(d).toMatchObject({ retry: 1, refetchOnWindowFocus: false, staleTime: 30_000 });
  });

  it('two screens reading "local/home" at once make one call', async () => {
    const bridge = installBridge({ app_call: reply(200, { setupDone: true }) });
    const qc = createQueryClient();
    const { result } = renderHook(() => [useLocalQuery('local/home'), useLocalQuery('local/home', {})], { wrapper: wrapper(qc) });
    await waitFor(() => expect(result.current[0].data).toEqual({ setupDone: true }));
    expect(result.current[1].data).toEqual({ setupDone: true });
    expect(appCalls(bridge.invoke)).toBe(1);
  });

  it('a failed read is not retried', async () => {
    const bridge = installBridge({ app_call: reply(500, { error: 'failed' }) });
    const qc = createQueryClient();
    const { result } = renderHook(() => useLocalQuery('local/home'), { wrapper: wrapper(qc) });
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error).toMatchObject({ code: 'failed', status: 500 });
    expect(appCalls(bridge.invoke)).toBe(1);
  });

  it('a disabled read makes no call', async () => {
    const bridge = installBridge({ app_call: reply(200, {}) });
    renderHook(() => useLocalQuery('local/home', {}, { enabled: false }), { wrapper: wrapper(createQueryClient()) });
    await new Promise((r) => setTimeout(r, 20));
    expect(appCalls(bridge.invoke)).toBe(0);
  });
});

describe('change of signed-in user', () => {
  function seeded() {
    const qc = createQueryClient();
    qc.setQueryData(queryKeys.local('local/home', {}), { n: 1 });
    qc.setQueryData(queryKeys.exams, { exams: [] });
    qc.setQueryData(queryKeys.firstRun('A'), { done: true });
    // Not a user's data: no change of user removes it.
    qc.setQueryData(['other'], { n: 0 });
    return qc;
  }
  const kept = (qc: QueryClient) => qc.getQueryCache().getAll().map((q) => q.queryKey[0]).sort();

  const cases: { name: string; users: (string | null)[]; left: string[] }[] = [
    { name: 'A, signed out, then B purges the screens', users: ['A', null, 'B'], left: ['other'] },
    { name: 'A then B purges', users: ['A', 'B'], left: ['other'] },
    { name: 'A, signed out, A again keeps them', users: ['A', null, 'A'], left: ['exams', 'first-run', 'local', 'other'] },
    { name: 'signing out alone keeps them', users: ['A', null], left: ['exams', 'first-run', 'local', 'other'] },
    { name: 'the first user purges nothing', users: ['B'], left: ['exams', 'first-run', 'local', 'other'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const qc = seeded();
      const last = { current: null as string | null };
      for (const u of c.users) purgeOnUserChange(qc, last, u);
      expect(kept(qc)).toEqual(c.left);
    });
  }

  it('the hook purges as the status changes', () => {
    const qc = seeded();
    const { rerender } = renderHook(({ id }: { id: string | null }) => useUserPurge(id), {
      wrapper: wrapper(qc),
      initialProps: { id: 'A' as string | null },
    });
    rerender({ id: null });
    expect(kept(qc)).toHaveLength(4);
    rerender({ id: 'B' });
    expect(kept(qc)).toEqual(['other']);
  });

  it('remembers the user across gates: a group change while signed out still purges for the next user', () => {
    const qc = seeded();
    const first = renderHook(({ id }: { id: string | null }) => useUserPurge(id), {
      wrapper: wrapper(qc),
      initialProps: { id: 'A' as string | null },
    });
    first.rerender({ id: null });
    first.unmount();
    const second = renderHook(({ id }: { id: string | null }) => useUserPurge(id), {
      wrapper: wrapper(qc),
      initialProps: { id: null as string | null },
    });
    expect(kept(qc)).toHaveLength(4);
    second.rerender({ id: 'B' });
    expect(kept(qc)).toEqual(['other']);
  });
});

describe('refresh after sync', () => {
  it('refetches the screens on display only after a finished pass that changed data', async () => {
    let n = 0;
    const bridge = installBridge({ app_call: () => ({ status: 200, body: { n: ++n } }) });
    const qc = createQueryClient();
    const { result } = renderHook(
      () => {
        useSyncRefresh();
        return useLocalQuery<{ n: number }>('local/home');
      },
      { wrapper: wrapper(qc) },
    );
    await waitFor(() => expect(result.current.data).toEqual({ n: 1 }));
    await waitFor(() => expect(bridge.listenerCount('sync-status')).toBe(1));
    act(() => {
      bridge.emit('sync-status', { running: false, changed: false, last: null });
      bridge.emit('sync-status', { running: true, changed: true });
    });
    await new Promise((r) => setTimeout(r, 30));
    expect(appCalls(bridge.invoke)).toBe(1);
    expect(qc.getQueryState(queryKeys.local('local/home', {}))?.isInvalidated).toBe(false);
    act(() => bridge.emit('sync-status', { running: false, changed: true }));
    await waitFor(() => expect(result.current.data).toEqual({ n: 2 }));
    expect(appCalls(bridge.invoke)).toBe(2);
  });

  it('leaves other groups alone', () => {
    const qc = createQueryClient();
    qc.setQueryData(queryKeys.exams, {});
    qc.setQueryData(queryKeys.local('local/a', {}), {});
    applySyncStatus(qc, { running: false, changed: true });
    expect(qc.getQueryState(queryKeys.exams)?.isInvalidated).toBe(false);
    expect(qc.getQueryState(queryKeys.local('local/a', {}))?.isInvalidated).toBe(true);
  });

  it('ends its subscription when unmounted', async () => {
    const bridge = installBridge({});
    const { unmount } = renderHook(() => useSyncRefresh(), { wrapper: wrapper(createQueryClient()) });
    await waitFor(() => expect(bridge.listenerCount('sync-status')).toBe(1));
    unmount();
    await waitFor(() => expect(bridge.listenerCount('sync-status')).toBe(0));
  });
});

describe('account', () => {
  const signedIn: AccountStatus = { user: { id: 'u', email: 'e@x', name: 'N', provider: 'apple' }, access: { state: 'ready' } };
  const signedOut: AccountStatus = { user: null, access: { state: 'signed_out', reason: 'signed_out' } };

  it('the status query follows "account-status" events', async () => {
    const bridge = installBridge({ account_status: () => signedOut });
    const store = createAccountStore();
    const { result } = renderHook(() => useAccountStatus(store));
    await waitFor(() => expect(result.current.data).toEqual(signedOut));
    await waitFor(() => expect(bridge.listenerCount('account-status')).toBe(1));
    act(() => bridge.emit('account-status', signedIn));
    await waitFor(() => expect(result.current.data).toEqual(signedIn));
  });

  it('is read once for the page, and a failed read is tried once more', async () => {
    let calls = 0;
    const bridge = installBridge({
      account_status: () => {
        calls += 1;
        if (calls !== 2) throw new Error('keychain busy');
        return signedOut;
      },
    });
    const store = createAccountStore(5);
    const first = renderHook(() => [useAccountStatus(store), useAccountStatus(store)]);
    await waitFor(() => expect(first.result.current[0].data).toEqual(signedOut));
    expect(first.result.current[1].data).toEqual(signedOut);
    // A second gate (another route group) shares the known status without a new read.
    renderHook(() => useAccountStatus(store));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toBe(2);
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'account_status')).toHaveLength(2);
  });

  it('after two failed reads the status stays unknown until the next gate reads it', async () => {
    let answer: AccountStatus | null = null;
    let calls = 0;
    installBridge({
      account_status: () => {
        calls += 1;
        if (!answer) throw new Error('keychain busy');
        return answer;
      },
    });
    const store = createAccountStore(5);
    const first = renderHook(() => useAccountStatus(store));
    await waitFor(() => expect(calls).toBe(2));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toBe(2);
    expect(first.result.current.data).toBeUndefined();
    answer = signedIn;
    const second = renderHook(() => useAccountStatus(store));
    await waitFor(() => expect(second.result.current.data).toEqual(signedIn));
    expect(first.result.current.data).toEqual(signedIn);
  });

  // A reply that was under way when an event came is older news than the event.
  const overtaken: { name: string; action?: (store: AccountStore) => unknown }[] = [
    { name: 'the first status call' },
    { name: 'an action', action: (store) => accountActions(store).retry() },
  ];
  for (const c of overtaken) {
    it(`an "account-status" event during ${c.name} is not overwritten by its reply`, async () => {
      const pending: ((s: AccountStatus) => void)[] = [];
      const late = () => new Promise<AccountStatus>((r) => pending.push(r));
      const bridge = installBridge({ account_status: late, account_retry: late });
      const store = createAccountStore();
      const { result } = renderHook(() => useAccountStatus(store));
      await waitFor(() => expect(bridge.listenerCount('account-status')).toBe(1));
      await waitFor(() => expect(pending).toHaveLength(1));
      if (c.action) {
        act(() => pending.shift()!(signedOut));
        await waitFor(() => expect(result.current.data).toEqual(signedOut));
        void c.action(store);
        await waitFor(() => expect(pending).toHaveLength(1));
      }
      act(() => bridge.emit('account-status', signedIn));
      await act(async () => pending.shift()!(signedOut));
      await new Promise((r) => setTimeout(r, 20));
      expect(result.current.data).toEqual(signedIn);
    });
  }

  it('each action writes its result into the status at once', async () => {
    const cases: [keyof ReturnType<typeof accountActions>, string, unknown][] = [
      ['signOut', 'account_sign_out', undefined],
      ['retry', 'account_retry', undefined],
      ['keychainRetry', 'keychain_retry', undefined],
      ['cancelSignIn', 'account_cancel_sign_in', undefined],
    ];
    for (const [action, cmd] of cases) {
      const bridge = installBridge({ [cmd]: () => ({ ...signedOut, access: { state: cmd } }) });
      const store = createAccountStore();
      await (accountActions(store)[action] as () => Promise<unknown>)();
      expect(bridge.invoke).toHaveBeenCalledWith(cmd, undefined, undefined);
      expect(store.get()?.access.state).toBe(cmd);
    }
    const bridge = installBridge({ account_sign_in: () => signedIn, account_reauth: () => signedOut });
    const store = createAccountStore();
    await accountActions(store).signIn('google');
    expect(bridge.invoke).toHaveBeenCalledWith('account_sign_in', { provider: 'google' }, undefined);
    store.set(signedIn);
    await accountActions(store).reauth();
    expect(bridge.invoke).toHaveBeenLastCalledWith('account_reauth', { provider: 'google' }, undefined);
    expect(store.get()).toEqual(signedIn);
  });

  it('outside the shell the actions do nothing', async () => {
    const store = createAccountStore();
    for (const f of Object.values(accountActions(store))) await expect((f as () => Promise<unknown>)()).resolves.toBeUndefined();
    expect(store.get()).toBeUndefined();
  });
});

describe('exam catalogue', () => {
  const fractions: [unknown, number][] = [
    [null, 0],
    [{ code: 'a', phase: 'downloading', fraction: 0.9 }, 0.05],
    [{ code: 'a', phase: 'verifying', fraction: 0.5 }, 0.15],
    [{ code: 'a', phase: 'extracting', fraction: 1 }, 0.7],
    [{ code: 'a', phase: 'installing', fraction: 2 }, 0.98],
    [{ code: 'a', phase: 'installing', fraction: -1 }, 0.7],
    [{ code: 'a', phase: 'done', fraction: 0 }, 1],
  ];
  it.each(fractions)('progress %j gives %f', (p, f) => {
    expect(examProgressFraction(p as never)).toBeCloseTo(f, 10);
  });

  it('states', () => {
    expect(examState({ installed: null, version: 3 })).toBe('none');
    expect(examState({ installed: 2, version: 3 })).toBe('update');
    expect(examState({ installed: 3, version: 3 })).toBe('current');
  });

  it('a download reads the catalogue again whether it succeeds or fails', async () => {
    const bridge = installBridge({
      exam_download: (a) => {
        if (a?.code === 'bad') throw 'offline';
        return { code: a?.code, version: 2 };
      },
    });
    const qc = createQueryClient();
    qc.setQueryData(queryKeys.exams, { exams: [] });
    const invalidate = vi.spyOn(qc, 'invalidateQueries');
    await expect(downloadExam(qc, 'nle')).resolves.toEqual({ code: 'nle', version: 2 });
    await expect(downloadExam(qc, 'bad')).rejects.toBe('offline');
    expect(invalidate).toHaveBeenCalledTimes(2);
    expect(invalidate.mock.calls[0][0]).toEqual({ queryKey: ['exams'] });
    expect(bridge.invoke).toHaveBeenCalledWith('exam_download', { code: 'nle' }, undefined);
  });
});
