import { describe, expect, it } from 'vitest';
import {
  announcementImageUrl,
  compareVersions,
  isUnread,
  markSeen,
  noteShown,
  pendingAutomatic,
  safeCtaUrl,
  selectAnnouncements,
  type ShownAnnouncement,
} from '../../src/client/announcements';
import { StorageKeys } from '../../src/client/storage';

const NOW = Date.parse('2026-05-04T08:00:00Z');

function ann(over: Record<string, unknown> = {}) {
  return { id: 'a1', title: 'Notice', body: 'Body', severity: 'info', target_platform: 'desktop', updated_at: '2026-05-01T00:00:00Z', ...over };
}

describe('compareVersions', () => {
  const cases: [string, string, number][] = [
    ['0.1.10', '0.1.9', 1],
    ['0.1.9', '0.1.10', -1],
    ['1.2.0-beta', '1.2.0', 0],
    ['1.2.0+build.7', '1.2', 0],
    ['2', '1.9.9', 1],
    ['1.x.3', '1.0.3', 0],
    ['0.1.7.9', '0.1.7', 0],
  ];
  it.each(cases)('%s against %s is %i', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });
});

describe('safeCtaUrl', () => {
  const cases: [unknown, string | null][] = [
    ['/auth/x', null],
    ['/api/telv/settings', null],
    ['//x', null],
    ['/\\evil.example', null],
    ['javascript:alert(1)', null],
    ['http://x', null],
    ['data:text/html,hi', null],
    ['/study?x=1#y', '/study?x=1#y'],
    ['/study/../auth/x', null],
    ['/a b', null],
    ['https://telv.app/news', 'https://telv.app/news'],
    ['HTTPS://Telv.App', 'https://telv.app/'],
    ['https://x\u0001y', null],
    [`https://telv.app/${'a'.repeat(2100)}`, null],
    [42, null],
    [null, null],
  ];
  it.each(cases)('%j gives %j', (input, want) => {
    expect(safeCtaUrl(input)).toBe(want);
  });
});

describe('announcementImageUrl', () => {
  const cases: [string, string, string][] = [
    ['https://api.example', '../a//b.png', 'https://api.example/storage/v1/object/public/telv-announcements/a/b.png'],
    ['https://api.example/', 'banners/./may 2026.png', 'https://api.example/storage/v1/object/public/telv-announcements/banners/may%202026.png'],
    ['https://api.example', '/../../../etc/passwd', 'https://api.example/storage/v1/object/public/telv-announcements/etc/passwd'],
    ['https://api.example', 'a/%2e%2e/b?.png', 'https://api.example/storage/v1/object/public/telv-announcements/a/%252e%252e/b%3F.png'],
  ];
  it.each(cases)('%s + %s', (base, path, want) => {
    expect(announcementImageUrl(base, path)).toBe(want);
  });
});

describe('selectAnnouncements', () => {
  const shown = (list: unknown, version: string | null = '0.1.7') => selectAnnouncements(list, NOW, version).map((a) => a.id);

  it('keeps announcements by platform, version bounds and end time', () => {
    const cases: [string, Record<string, unknown>, string | null, boolean][] = [
      ['all without bounds', { target_platform: 'all' }, '0.1.7', true],
      ['missing platform', { target_platform: undefined }, '0.1.7', true],
      ['another platform', { target_platform: 'ios' }, '0.1.7', false],
      ['all with a lower bound', { target_platform: 'all', min_app_version: '0.1.0' }, '0.1.7', false],
      ['desktop within the bound', { min_app_version: '0.1.0' }, '0.1.7', true],
      ['desktop below the bound', { min_app_version: '0.1.0' }, '0.0.9', false],
      ['desktop with a bound, version unknown', { min_app_version: '0.1.0' }, null, false],
      ['desktop above the upper bound', { max_app_version: '0.1.6' }, '0.1.7', false],
      ['upper bound equal', { max_app_version: '0.1.7-rc' }, '0.1.7', true],
      ['a bound of another type', { min_app_version: 1 }, '0.1.7', false],
      ['ended', { ends_at: '2026-05-04T07:59:59Z' }, '0.1.7', false],
      ['ending exactly now', { ends_at: '2026-05-04T08:00:00Z' }, '0.1.7', false],
      ['ending later', { ends_at: '2026-06-01T00:00:00Z' }, '0.1.7', true],
      ['an unreadable end', { ends_at: 'soon' }, '0.1.7', true],
      ['no id', { id: undefined }, '0.1.7', false],
      ['an id of another type', { id: 7 }, '0.1.7', false],
    ];
    for (const [what, over, version, kept] of cases) {
      expect(shown([ann(over)], version), what).toEqual(kept ? ['a1'] : []);
    }
  });

  it('orders targeted first, then by severity, then newest version first', () => {
    const list = [
      ann({ id: 'info-old', updated_at: '2026-01-01' }),
      ann({ id: 'critical', severity: 'critical' }),
      ann({ id: 'info-new', updated_at: '2026-03-01' }),
      ann({ id: 'targeted-info', target_exam_ids: ['e1'] }),
      ann({ id: 'warning', severity: 'warning' }),
      ann({ id: 'odd-severity', severity: 'loud', updated_at: '2026-02-01' }),
    ];
    expect(shown(list)).toEqual(['targeted-info', 'critical', 'warning', 'info-new', 'odd-severity', 'info-old']);
  });

  it('cleans the shown form: wrong types default, malformed buttons go, valid ones stay', () => {
    const [a] = selectAnnouncements(
      [
        ann({
          title: 5,
          body: null,
          banner_image_path: '',
          repeat_every_launch: 'yes',
          updated_at: 12,
          target_exam_ids: [],
          ctas: [null, 'x', { label: ' ', url: '/study' }, { label: 'Read', url: 'javascript:alert(1)' }, { label: ' Open ', url: '/study?x=1#y' }, { label: 'Web', url: 'https://telv.app' }],
        }),
      ],
      NOW,
      '0.1.7',
    );
    expect(a).toEqual({
      id: 'a1',
      title: '',
      body: '',
      severity: 'info',
      bannerPath: null,
      ctas: [
        { label: 'Open', url: '/study?x=1#y' },
        { label: 'Web', url: 'https://telv.app/' },
      ],
      repeatEveryLaunch: false,
      targeted: false,
      version: '',
    });
  });

  it('takes hostile lists without throwing', () => {
    const big = Array.from({ length: 10_000 }, (_, i) => (i % 3 === 0 ? ann({ id: `a${i}` }) : i % 3 === 1 ? [i] : { id: i, ends_at: {}, ctas: { label: 'x' } }));
    const lists: unknown[] = [null, 'x', 42, {}, [null, 1, 'a', [], { id: '' }], [ann({ ends_at: Number.NaN, min_app_version: Infinity })], big];
    for (const list of lists) expect(() => selectAnnouncements(list, NOW, '0.1.7')).not.toThrow();
    expect(selectAnnouncements(big, NOW, '0.1.7')).toHaveLength(3334);
  });
});

describe('seen state', () => {
  const one = (over: Partial<ShownAnnouncement> = {}): ShownAnnouncement => ({
    id: 'a1',
    title: 't',
    body: '',
    severity: 'info',
    bannerPath: null,
    ctas: [],
    repeatEveryLaunch: false,
    targeted: false,
    version: 'v1',
    ...over,
  });

  it('an edited announcement is unread again, per user', () => {
    markSeen(one(), 'u1');
    expect(isUnread(one(), 'u1')).toBe(false);
    expect(isUnread(one({ version: 'v2' }), 'u1')).toBe(true);
    expect(isUnread(one(), 'u2')).toBe(true);
    expect(JSON.parse(localStorage.getItem(StorageKeys.announcementsSeen('u1'))!)).toEqual({ a1: 'v1' });
  });

  it('one that repeats every launch is kept in session storage only', () => {
    markSeen(one({ repeatEveryLaunch: true }), 'u1');
    expect(isUnread(one({ repeatEveryLaunch: true }), 'u1')).toBe(false);
    expect(localStorage.getItem(StorageKeys.announcementsSeen('u1'))).toBeNull();
    sessionStorage.clear();
    expect(isUnread(one({ repeatEveryLaunch: true }), 'u1')).toBe(true);
  });

  it('the older shared seen object becomes the user’s own when the user has none', () => {
    localStorage.setItem('telv.announcements.seen', JSON.stringify({ a1: 'v1' }));
    expect(isUnread(one(), 'u1')).toBe(false);
    expect(localStorage.getItem(StorageKeys.announcementsSeen('u1'))).toBe(JSON.stringify({ a1: 'v1' }));
    localStorage.setItem(StorageKeys.announcementsSeen('u2'), JSON.stringify({}));
    expect(isUnread(one(), 'u2')).toBe(true);
  });

  it('unreadable storage reads as nothing seen', () => {
    localStorage.setItem(StorageKeys.announcementsSeen('u1'), '[not json');
    expect(isUnread(one(), 'u1')).toBe(true);
    localStorage.setItem(StorageKeys.announcementsSeen('u1'), JSON.stringify({ a1: 7 }));
    expect(isUnread(one(), 'u1')).toBe(true);
  });

  it('each unread version opens by itself until it has been shown once in this page load', () => {
    const list = [one({ id: 'auto-1' }), one({ id: 'auto-2' })];
    expect(pendingAutomatic(list, 'u9').map((a) => a.id)).toEqual(['auto-1', 'auto-2']);
    // Taken away before it was on screen: it opens again.
    expect(pendingAutomatic(list, 'u9').map((a) => a.id)).toEqual(['auto-1', 'auto-2']);
    noteShown(list[0], 'u9');
    expect(pendingAutomatic(list, 'u9').map((a) => a.id)).toEqual(['auto-2']);
    expect(pendingAutomatic([one({ id: 'auto-1', version: 'v2' })], 'u9').map((a) => a.version)).toEqual(['v2']);
    expect(pendingAutomatic(list, 'u8').map((a) => a.id)).toEqual(['auto-1', 'auto-2']);
  });
});
