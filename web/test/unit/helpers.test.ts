import { describe, expect, it, vi } from 'vitest';
import { safeInAppPath, signInReturnPath } from '../../src/client/paths';
import { storageGet, storageGetObject, storageSet } from '../../src/client/storage';
import { installProgressLabel, installErrorMessage } from '../../src/client/update';
import { avatarLetter, displayName, providerLabel } from '../../src/app/identity';
import { textScaleOf, themeOf } from '../../src/app/AccountGate';
import { navCurrent } from '../../src/app/AppLayout';
import { isExternalHref } from '../../src/app/AppLink';

describe('sign-in return path', () => {
  const cases: [string | null, string][] = [
    ['/quiz/1', '/quiz/1'],
    ['/review/history?id=7#top', '/review/history?id=7#top'],
    [null, '/'],
    ['', '/'],
    ['quiz/1', '/'],
    ['//evil.example/x', '/'],
    ['/x//y', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/', '/'],
    ['javascript:alert(1)', '/'],
    ['/auth/callback?code=1', '/'],
    ['/a/../auth/x', '/'],
    ['/api/telv/settings', '/'],
    ['/sign-in?next=/quiz', '/'],
    ['/with space', '/'],
    ['/ünicode', '/'],
  ];
  it.each(cases)('%j → %s', (next, path) => {
    expect(signInReturnPath(next)).toBe(path);
  });

  it('safeInAppPath keeps a clean path and falls back otherwise', () => {
    expect(safeInAppPath('/study?x=1#y', '/f')).toBe('/study?x=1#y');
    expect(safeInAppPath('/' + 'a'.repeat(1024), '/f')).toBe('/f');
    expect(safeInAppPath(42, '/f')).toBe('/f');
  });
});

describe('web storage', () => {
  it('reads non-objects as {} and survives a storage that throws', () => {
    storageSet('k', '[1,2]');
    expect(storageGetObject('k')).toEqual({});
    storageSet('k', 'not json');
    expect(storageGetObject('k')).toEqual({});
    storageSet('k', '{"a":1}');
    expect(storageGetObject('k')).toEqual({ a: 1 });
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(storageGet('k')).toBeNull();
    expect(storageGetObject('k')).toEqual({});
    expect(() => storageSet('k', 'v')).not.toThrow();
    get.mockRestore();
    set.mockRestore();
  });
});

describe('update install texts', () => {
  const labels: [unknown, string | null][] = [
    [null, null],
    [{ phase: 'syncing' }, 'Saving your study…'],
    [{ phase: 'downloading', downloaded: 50, total: 200 }, 'Downloading 25%'],
    [{ phase: 'downloading', downloaded: 300, total: 200 }, 'Downloading 100%'],
    [{ phase: 'downloading', downloaded: 50, total: 0 }, 'Downloading…'],
    [{ phase: 'downloading' }, 'Downloading…'],
    [{ phase: 'restarting' }, 'Restarting…'],
  ];
  it.each(labels)('%j → %s', (p, label) => {
    expect(installProgressLabel(p as never)).toBe(label);
  });
  it('error messages', () => {
    expect(installErrorMessage('no_update')).toBe('You already have the latest version.');
    expect(installErrorMessage('offline')).toBe("Couldn't reach the update server. Check your connection and try again.");
    expect(installErrorMessage('install_failed')).toBe("The update didn't install. Try again, or download it from the website.");
  });
});

describe('side bar identity', () => {
  const user = { id: 'u', email: 'juan.cruz@example.com', name: '  Juan  ', provider: 'apple' };
  const names: [unknown, unknown, string][] = [
    [user, ' Nurse J ', 'Nurse J'],
    [user, '   ', 'Juan'],
    [{ ...user, name: '' }, null, 'juan.cruz'],
    [{ ...user, name: '', email: '' }, null, 'Reviewer'],
    [null, null, 'Reviewer'],
  ];
  it.each(names)('display name of %j with override %j is %s', (u, o, name) => {
    expect(displayName(u as never, o)).toBe(name);
  });
  it('provider labels and avatar letters', () => {
    expect(providerLabel(user)).toBe('Signed in with Apple');
    expect(providerLabel({ ...user, provider: 'google' })).toBe('Signed in with Google');
    expect(providerLabel({ ...user, provider: 'x' })).toBe('juan.cruz@example.com');
    expect(providerLabel(null)).toBe('Signed in');
    expect(avatarLetter('ana')).toBe('A');
    expect(avatarLetter('𝒜lpha')).toBe('𝒜');
    expect(avatarLetter('  ')).toBe('·');
  });
});

describe('themed wrapper', () => {
  const cases: [unknown, 'light' | 'dark', number][] = [
    [undefined, 'dark', 1],
    [{ theme: 'light', textScale: 1.4 }, 'light', 1.4],
    [{ theme: 'system', textScale: 0.85 }, 'dark', 0.85],
    [{ theme: 'dark', textScale: 2 }, 'dark', 1],
    [{ theme: 'light', textScale: '1.2' }, 'light', 1],
    [{ textScale: 0.8 }, 'dark', 1],
  ];
  it.each(cases)('%j → %s at %f', (s, theme, scale) => {
    expect(themeOf(s as never)).toBe(theme);
    expect(textScaleOf(s as never)).toBe(scale);
  });
});

describe('navigation', () => {
  const cases: [string, string, boolean][] = [
    ['/', '/', true],
    ['/', '/study', false],
    ['/study', '/study/practice', true],
    ['/study', '/review/history', true],
    ['/study', '/handouts/1', true],
    ['/study', '/library', true],
    ['/study', '/bayanihan', true],
    ['/study', '/analytics', false],
    ['/tutor', '/tutor/abc', true],
    ['/analytics', '/analytics', true],
  ];
  it.each(cases)('%s is current on %s: %s', (href, path, current) => {
    expect(navCurrent(href, path)).toBe(current);
  });
  it('addresses with a scheme are external', () => {
    expect(isExternalHref('https://x.y')).toBe(true);
    expect(isExternalHref('mailto:a@b')).toBe(true);
    expect(isExternalHref('/study')).toBe(false);
    expect(isExternalHref('study:x')).toBe(true);
  });
});
