import { describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { createQueryClient, queryKeys } from '../../src/client/query';
import { useSettingsSave } from '../../src/client/refresh';
import { useLocalQuery } from '../../src/client/local';
import { pageNavigation } from '../../src/client/navigation';
import { ToastHost } from '../../src/app/Toast';
import { installBridge } from './bridge';

function setup(settingsReply: { status: number; body: unknown }) {
  const bridge = installBridge({
    app_call: (a) => (a?.path === '/api/telv/settings' ? settingsReply : { status: 200, body: { n: Math.random() } }),
  });
  const qc = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={qc}>
      <ToastHost>{children}</ToastHost>
    </QueryClientProvider>
  );
  const hook = renderHook(() => ({ s: useSettingsSave(), home: useLocalQuery('local/home') }), { wrapper });
  return { bridge, qc, hook };
}

const toastText = () => document.querySelector('.toast')?.textContent ?? null;
const toastClass = () => document.querySelector('.toast')?.className ?? null;

describe('useSettingsSave', () => {
  it('saves the fields, shows the success message and refreshes everything on display', async () => {
    const { bridge, qc, hook } = setup({ status: 200, body: { ok: true } });
    await waitFor(() => expect(hook.result.current.home.data).toBeDefined());
    let ok = false;
    await act(async () => {
      ok = await hook.result.current.s.save({ fields: { theme: 'light' } }, 'Saved.');
    });
    expect(ok).toBe(true);
    expect(bridge.invoke).toHaveBeenCalledWith('app_call', { path: '/api/telv/settings', body: { fields: { theme: 'light' } } }, undefined);
    expect(toastText()).toBe('Saved.');
    expect(toastClass()).toBe('toast');
    const homeReads = bridge.invoke.mock.calls.filter((c) => (c[1] as { path: string }).path === 'local/home').length;
    expect(homeReads).toBe(2);
    expect(qc.getQueryState(queryKeys.local('local/home', {}))?.isInvalidated).toBe(false);
    expect(hook.result.current.s.saving).toBe(false);
  });

  const failures: [string, string | null][] = [
    ['busy', 'Still saving your last change. Try again in a moment.'],
    ['invalid_field', "Couldn't save that. Please try again."],
    ['signed_out', null],
  ];
  it.each(failures)('a "%s" failure shows %j', async (code, message) => {
    vi.spyOn(pageNavigation, 'load').mockImplementation(() => {});
    const { hook } = setup({ status: code === 'signed_out' ? 401 : 409, body: { error: code } });
    let ok = true;
    await act(async () => {
      ok = await hook.result.current.s.save({ fields: { dailyGoal: 0 } });
    });
    expect(ok).toBe(false);
    expect(toastText()).toBe(message);
    if (message) expect(toastClass()).toBe('toast bad');
  });
});
