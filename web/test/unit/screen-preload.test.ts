import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.useRealTimers();
});

describe('screen preload', () => {
  it('fetches the registered screens once, one after another, after the pause, past one that fails', async () => {
    vi.useFakeTimers();
    vi.resetModules();
    const preload = await import('../../src/app/screenPreload');
    const order: string[] = [];
    let finishFirst!: () => void;
    preload.registerScreenPreload(() => {
      order.push('home');
      return new Promise<void>((resolve) => (finishFirst = resolve));
    });
    preload.registerScreenPreload(() => {
      order.push('study');
      return Promise.reject(new Error('script not found'));
    });
    preload.registerScreenPreload(() => {
      order.push('history');
      return Promise.resolve();
    });

    preload.schedulePreload();
    preload.schedulePreload();
    await vi.advanceTimersByTimeAsync(preload.PRELOAD_AFTER_MS - 1);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    // The next script waits for the one being fetched.
    expect(order).toEqual(['home']);
    finishFirst();
    await vi.advanceTimersByTimeAsync(1000);
    expect(order).toEqual(['home', 'study', 'history']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(order).toEqual(['home', 'study', 'history']);
  });
});
