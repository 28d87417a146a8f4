import { describe, expect, it } from 'vitest';
import { render, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { createQueryClient } from '../../src/client/query';
import { readFirstSync, runFirstSync } from '../../src/client/firstRun';
import { examProgressFraction } from '../../src/client/exams';
import { FirstRunScreen, GATE_RETRIES, GATE_RETRY_MS, picturesLabel } from '../../src/screens/firstrun/FirstRunScreen';
import { changedCount, downloadErrorMessage, downloadedMessage, examMetaLine, progressWidth, questionCountText } from '../../src/screens/exams/ExamsScreen';
import { installBridge } from './bridge';

// The first-run screen over one query cache, rendered afresh on each call.
const firstRunScreen = (qc: ReturnType<typeof createQueryClient>) => () => (
  <QueryClientProvider client={qc}>
    <MemoryRouter>
      <FirstRunScreen />
    </MemoryRouter>
  </QueryClientProvider>
);

describe('first sync', () => {
  it.each([
    [{ result: 'ok', pendingPictures: 3, suggestedExam: 'nle' }, { result: 'ok', pendingPictures: 3, suggestedExam: 'nle' }],
    [{ result: 'gate' }, { result: 'gate', pendingPictures: 0, suggestedExam: null }],
    [{ ok: false, error: 'unavailable' }, { result: 'error', pendingPictures: 0, suggestedExam: null }],
    [{ result: 'done' }, { result: 'error', pendingPictures: 0, suggestedExam: null }],
    [null, { result: 'error', pendingPictures: 0, suggestedExam: null }],
  ])('%j reads as %j', (reply, read) => {
    expect(readFirstSync(reply)).toEqual(read);
  });

  it('callers share one pending call; the next caller after it settles starts a new one', async () => {
    let release: (v: unknown) => void = () => {};
    const bridge = installBridge({ first_sync: () => new Promise((r) => (release = r)) });
    const a = runFirstSync();
    const b = runFirstSync();
    expect(a).toBe(b);
    release({ result: 'offline', pendingPictures: 0, suggestedExam: null });
    expect((await a).result).toBe('offline');
    void runFirstSync();
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'first_sync')).toHaveLength(2);
    release({ result: 'ok' });
  });

  // Before the test that leaves a first sync pending for ever: runFirstSync shares a pending call.
  it('"gate" for an account that is ready asks again, and offers Try again once the retries run out', async () => {
    const ready = { user: { id: 'u', email: 'e@example.com', name: 'N', provider: 'google' }, access: { state: 'ready' } };
    const replies = [{ result: 'gate' }, { result: 'ok', pendingPictures: 0, suggestedExam: null }];
    let bridge = installBridge({
      first_sync: () => Promise.resolve(replies.shift() ?? { result: 'gate' }),
      account_status: () => Promise.resolve(ready),
      'plugin:event|listen': () => 1,
    });
    const ui = firstRunScreen(createQueryClient());
    const calls = () => bridge.invoke.mock.calls.filter((c) => c[0] === 'first_sync').length;
    const first = render(ui());
    await waitFor(() => expect(bridge.invoke.mock.calls.some((c) => c[0] === 'app_call')).toBe(true), { timeout: 3000 });
    expect(calls()).toBe(2);
    first.unmount();

    bridge = installBridge({
      first_sync: () => Promise.resolve({ result: 'gate' }),
      account_status: () => Promise.resolve(ready),
      'plugin:event|listen': () => 1,
    });
    render(ui());
    await waitFor(() => expect(document.body.textContent).toContain('Try again'), { timeout: 3000 + GATE_RETRIES * GATE_RETRY_MS });
    expect(calls()).toBe(GATE_RETRIES + 1);
  }, 10000);

  it('"gate" for an account that is not ready leaves the screen to the gate', async () => {
    const bridge = installBridge({
      first_sync: () => Promise.resolve({ result: 'gate' }),
      account_status: () => Promise.resolve({ user: null, access: { state: 'signed_out' } }),
      'plugin:event|listen': () => 1,
    });
    render(firstRunScreen(createQueryClient())());
    await waitFor(() => expect(bridge.invoke.mock.calls.some((c) => c[0] === 'account_status')).toBe(true));
    await new Promise((r) => setTimeout(r, GATE_RETRY_MS + 200));
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'first_sync')).toHaveLength(1);
    expect(document.body.textContent).not.toContain('Try again');
  });

  it('a first-run screen mounted twice calls first_sync once', async () => {
    const bridge = installBridge({ first_sync: () => new Promise(() => {}), 'plugin:event|listen': () => 1 });
    const ui = firstRunScreen(createQueryClient());
    const first = render(ui());
    first.unmount();
    render(ui());
    render(ui());
    await waitFor(() => expect(document.body.textContent).toContain('Getting your study data…'));
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'first_sync')).toHaveLength(1);
  });

  it('picture counts never pass their total', () => {
    expect(picturesLabel(12, 10)).toBe('Bringing over your pictures · 10 of 10');
    expect(picturesLabel(1234, 5000)).toBe('Bringing over your pictures · 1,234 of 5,000');
  });
});

describe('exams', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000+'],
    [15_018, '15,000+'],
  ])('%i questions read %s', (n, text) => {
    expect(questionCountText(n)).toBe(text);
  });
  it.each([
    [null, '0%'],
    [{ code: 'x', phase: 'downloading', fraction: 0.9 }, '5%'],
    [{ code: 'x', phase: 'extracting', fraction: 0.5 }, '45%'],
    [{ code: 'x', phase: 'installing', fraction: 2 }, '98%'],
    [{ code: 'x', phase: 'done', fraction: 0 }, '100%'],
  ])('progress %j draws %s', (p, w) => {
    expect(progressWidth(p)).toBe(w);
    expect(examProgressFraction(p)).toBeLessThanOrEqual(1);
  });
  it('meta line, messages and corrected keys', () => {
    expect(examMetaLine({ name: 'Nursing', short_name: 'NLE', code: 'nle', question_count: 15_018, major: 3, minor: 2 })).toBe('NLE · 15,000+ questions · v3.2');
    expect(examMetaLine({ name: 'Nursing', short_name: 'Nursing', code: 'nle', question_count: 0, major: 1, minor: 0 })).toBe('NLE · v1.0');
    expect([changedCount(1), changedCount(['a', 'b']), changedCount('x')]).toEqual([1, 2, 0]);
    expect(downloadedMessage('NLE', 1)).toBe('NLE updated. 1 answer key was corrected.');
    expect(downloadedMessage('NLE', 2)).toBe('NLE updated. 2 answer keys were corrected.');
    expect(downloadedMessage('NLE', 0)).toBe('NLE is ready on this computer.');
    expect(downloadErrorMessage('offline')).toBe("You're offline. Connect to download this exam.");
    expect(downloadErrorMessage('import_failed')).toBe("Couldn't download that exam. Try again.");
  });
});
