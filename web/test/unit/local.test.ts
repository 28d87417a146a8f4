import { describe, expect, it, vi } from 'vitest';
import { LocalError, readLocal, saveErrorMessage, writeLocal } from '../../src/client/local';
import { pageNavigation } from '../../src/client/navigation';
import { installBridge, reply } from './bridge';

describe('readLocal', () => {
  const cases: { name: string; status: number; body: unknown; code?: string; data?: unknown }[] = [
    { name: '200 returns the body', status: 200, body: { done: true }, data: { done: true } },
    { name: '204 is success too', status: 204, body: null, data: null },
    { name: '404 with a text error', status: 404, body: { error: 'not_found' }, code: 'not_found' },
    { name: '404 without an error', status: 404, body: {}, code: 'failed' },
    { name: 'an error that is not text', status: 409, body: { error: 7 }, code: 'failed' },
    { name: 'a null body', status: 500, body: null, code: 'failed' },
    { name: '503 keeps its code', status: 503, body: { error: 'keychain_unavailable' }, code: 'keychain_unavailable' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const bridge = installBridge({ app_call: reply(c.status, c.body) });
      const p = readLocal('local/x', { a: 1 });
      if (c.code) {
        const err = await p.catch((e: unknown) => e);
        expect(err).toBeInstanceOf(LocalError);
        expect(err).toMatchObject({ code: c.code, status: c.status });
      } else {
        await expect(p).resolves.toEqual(c.data);
      }
      expect(bridge.invoke).toHaveBeenCalledWith('app_call', { path: 'local/x', body: { a: 1 } }, undefined);
    });
  }

  it('sends an empty body when none is given', async () => {
    const bridge = installBridge({ app_call: reply(200, {}) });
    await readLocal('local/home');
    expect(bridge.invoke.mock.calls[0][1]).toEqual({ path: 'local/home', body: {} });
  });

  it('a rejected command propagates unchanged', async () => {
    installBridge({
      app_call: () => {
        throw 'bridge_down';
      },
    });
    await expect(readLocal('local/home')).rejects.toBe('bridge_down');
  });

  it('outside the shell answers the preview, or unavailable (501)', async () => {
    await expect(readLocal('local/first-run')).resolves.toEqual({ done: true });
    const err = await readLocal('local/no-sample').catch((e: unknown) => e);
    expect(err).toMatchObject({ code: 'unavailable', status: 501 });
  });
});

describe('writeLocal', () => {
  const cases: { name: string; status: number; body: unknown; result: unknown }[] = [
    { name: 'success carries the body', status: 200, body: { id: 'x' }, result: { ok: true, data: { id: 'x' } } },
    { name: 'a null body reads as {}', status: 200, body: null, result: { ok: true, data: {} } },
    { name: '409 keeps a text reason', status: 409, body: { error: 'changed', reason: 'x' }, result: { ok: false, error: 'changed', status: 409, reason: 'x' } },
    { name: 'no reason, no key', status: 409, body: { error: 'changed' }, result: { ok: false, error: 'changed', status: 409 } },
    { name: 'a reason that is not text is dropped', status: 400, body: { error: 'invalid_field', reason: 3 }, result: { ok: false, error: 'invalid_field', status: 400 } },
    { name: 'no error code is "failed"', status: 500, body: null, result: { ok: false, error: 'failed', status: 500 } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installBridge({ app_call: reply(c.status, c.body) });
      const r = await writeLocal('/api/telv/x', { a: 1 });
      expect(r).toStrictEqual(c.result);
    });
  }

  it('a rejected command becomes failed with status 0', async () => {
    installBridge({
      app_call: () => {
        throw new Error('boom');
      },
    });
    await expect(writeLocal('/api/telv/x')).resolves.toStrictEqual({ ok: false, error: 'failed', status: 0 });
  });

  it('outside the shell nothing is sent', async () => {
    await expect(writeLocal('/api/telv/x', { a: 1 })).resolves.toStrictEqual({ ok: false, error: 'unavailable', status: 0 });
  });

  it('"signed_out" loads the sign-in address with the current path', async () => {
    installBridge({ app_call: reply(401, { error: 'signed_out' }) });
    const load = vi.spyOn(pageNavigation, 'load').mockImplementation(() => {});
    window.history.pushState(null, '', '/quiz/1?x=2');
    const r = await writeLocal('/api/telv/quiz/answer', {});
    expect(r).toStrictEqual({ ok: false, error: 'signed_out', status: 401 });
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith('/sign-in?next=%2Fquiz%2F1');
    window.history.pushState(null, '', '/');
  });

  it('other failures stay on the page', async () => {
    installBridge({ app_call: reply(503, { error: 'offline' }) });
    const load = vi.spyOn(pageNavigation, 'load').mockImplementation(() => {});
    await writeLocal('/api/telv/x');
    expect(load).not.toHaveBeenCalled();
  });
});

describe('saveErrorMessage', () => {
  const table: [string, string][] = [
    ['offline', "You're offline. Check your connection and try again."],
    ['sync_paused', 'Cloud sync is under maintenance. Try again in a few minutes.'],
    ['busy', 'Still saving your last change. Try again in a moment.'],
    ['rate_limited', "That's a lot at once. Wait a moment and try again."],
    ['quota_exceeded', 'Your Cloud sync storage is full.'],
    ['reauth_required', 'For your safety, sign in again to do that.'],
    ['unavailable', "That isn't available in the desktop app yet."],
    ['changed', "Couldn't save that. Please try again."],
    ['toString', "Couldn't save that. Please try again."],
  ];
  it.each(table)('%s', (code, message) => {
    expect(saveErrorMessage(code)).toBe(message);
  });
});
