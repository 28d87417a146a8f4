// The update offer and the announcements in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();
const USER = 'u-1';
const NOW = new Date('2026-05-04T08:00:00Z').getTime();

const info = { version: '0.2.0', current: '0.1.7', notes: '- Faster **handouts**' };

function ann(id, over = {}) {
  return { id, title: `Notice ${id}`, body: `Body of ${id}`, severity: 'info', target_platform: 'desktop', updated_at: '2026-05-01T00:00:00Z', ctas: [], ...over };
}

function config(list, commands = {}, extra = {}) {
  return studyConfig({ 'local/announcements': ok({ announcements: list }) }, { config: { commands, ...extra } });
}

const dialogTitle = (page) => page.locator('[role="dialog"] .dialog-title');
const seen = (page) => page.evaluate((u) => JSON.parse(localStorage.getItem(`telv.announcements.seen.${u}`) ?? 'null'), USER);

describe('update offer', () => {
  it('an event after update_pending answered replaces the offer', async () => {
    const { page } = await session.open('/settings', config([], { update_pending: { result: info } }));
    await assert.doesNotReject(dialogTitle(page).filter({ hasText: 'Version 0.2.0 is ready' }).waitFor());
    await page.evaluate(() => window.__mock.emit('update-available', { version: '0.3.0', current: '0.1.7', notes: null }));
    await dialogTitle(page).filter({ hasText: 'Version 0.3.0 is ready' }).waitFor();
    assert.equal(await page.locator('.update-notes').count(), 0);
  });

  it('a pending answer that comes after an event does not replace it', async () => {
    const { page } = await session.open('/settings', config([], { update_pending: { deferred: true } }));
    await page.waitForFunction(() => window.__mock.pending('update_pending') === 1 && window.__mock.listening('update-available') > 0);
    await page.evaluate(() => window.__mock.emit('update-available', { version: '0.3.0', current: '0.1.7', notes: null }));
    await dialogTitle(page).filter({ hasText: 'Version 0.3.0 is ready' }).waitFor();
    await page.evaluate((i) => window.__mock.settle('update_pending', { result: i }), info);
    await page.waitForFunction(() => window.__mock.pending('update_pending') === 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await dialogTitle(page).textContent(), 'Version 0.3.0 is ready');
  });

  it('waits while an announcement is open and shows within a second after it closes', async () => {
    const { page } = await session.open('/settings', config([ann('a1')], { update_pending: { result: info } }), { clock: NOW });
    await dialogTitle(page).filter({ hasText: 'Notice a1' }).waitFor();
    await page.clock.runFor(5000);
    assert.equal(await page.getByText('Version 0.2.0 is ready').count(), 0);
    await page.getByRole('button', { name: 'Got it' }).click();
    await page.clock.runFor(1000);
    await page.getByText('Version 0.2.0 is ready').waitFor({ timeout: 2000 });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Restart to update');
  });

  it('installs with progress; Escape does nothing while it runs; a failure shows its message', async () => {
    const { page } = await session.open('/settings', config([], { update_pending: { result: info }, update_install: { deferred: true } }));
    await page.getByRole('button', { name: 'Restart to update' }).click();
    await page.getByRole('button', { name: 'Saving your study…' }).waitFor();
    await page.evaluate(() => window.__mock.send(window.__mock.channelOf('update_install', 'progress'), { phase: 'downloading', downloaded: 50, total: 200 }));
    await page.getByRole('button', { name: 'Downloading 25%' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 1);
    assert.ok(await page.getByRole('button', { name: 'Later' }).first().isDisabled());
    await page.evaluate(() => window.__mock.settle('update_install', { result: { ok: false, error: 'offline' } }));
    await page.getByRole('alert').filter({ hasText: "Couldn't reach the update server." }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  });
});

describe('announcements', () => {
  it('two unread open one dialog with a pager; viewing the first marks only it seen', async () => {
    const { page } = await session.open('/settings', config([ann('a1', { severity: 'critical' }), ann('a2')]));
    await dialogTitle(page).filter({ hasText: 'Notice a1' }).waitFor();
    assert.equal(await page.locator('.tone-badge').textContent(), 'Urgent');
    assert.equal(await page.getByRole('group', { name: '1 of 2' }).count(), 1);
    await page.waitForFunction((u) => localStorage.getItem(`telv.announcements.seen.${u}`) !== null, USER);
    assert.deepEqual(await seen(page), { a1: '2026-05-01T00:00:00Z' });
    assert.equal(await page.getByRole('button', { name: 'Announcements (unread)' }).count(), 1);
    await page.keyboard.press('ArrowRight');
    await dialogTitle(page).filter({ hasText: 'Notice a2' }).waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await dialogTitle(page).textContent(), 'Notice a2');
    assert.deepEqual(await seen(page), { a1: '2026-05-01T00:00:00Z', a2: '2026-05-01T00:00:00Z' });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Announcements', exact: true }).waitFor();
  });

  it('a dialog taken away at once (a redirect to a bare screen) is not seen and opens again', async () => {
    // As soon as the dialog appears, the page moves to a bare screen without a page load.
    const away = () => {
      const obs = new MutationObserver(() => {
        if (window.__away || !document.querySelector('.ann-dialog')) return;
        window.__away = true;
        history.pushState(null, '', '/setup');
        dispatchEvent(new PopStateEvent('popstate'));
      });
      document.addEventListener('DOMContentLoaded', () => obs.observe(document.body, { subtree: true, childList: true }));
    };
    const { page } = await session.open('/settings', config([ann('a1')]), { init: away });
    await page.waitForFunction(() => window.__away === true && location.pathname === '/setup' && !document.querySelector('.ann-dialog'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 600)));
    assert.equal(await seen(page), null);
    await page.evaluate(() => history.back());
    await dialogTitle(page).filter({ hasText: 'Notice a1' }).waitFor();
    await page.waitForFunction((u) => localStorage.getItem(`telv.announcements.seen.${u}`) !== null, USER);
  });

  it('an edited announcement is unread again; a seen one stays quiet', async () => {
    const stored = { localStorage: { [`telv.announcements.seen.${USER}`]: JSON.stringify({ a1: '2026-05-01T00:00:00Z', a2: 'old' }) } };
    const { page } = await session.open('/settings', config([ann('a1'), ann('a2', { updated_at: '2026-05-02T00:00:00Z' })], {}, stored));
    await dialogTitle(page).filter({ hasText: 'Notice a2' }).waitFor();
    assert.equal(await page.getByRole('group').count(), 0);
  });

  it('one that repeats every launch shows once per run', async () => {
    const list = [ann('r1', { repeat_every_launch: true })];
    const { page } = await session.open('/settings', config(list));
    await dialogTitle(page).filter({ hasText: 'Notice r1' }).waitFor();
    await page.getByRole('button', { name: 'Got it' }).click();
    await page.reload();
    await page.getByRole('button', { name: 'Announcements', exact: true }).waitFor();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await seen(page), null);
    // The next start of the program begins with a fresh session.
    const next = await session.open('/settings', config(list));
    await dialogTitle(next.page).filter({ hasText: 'Notice r1' }).waitFor();
  });

  it('the banner comes from the backend’s bucket; buttons keep only safe addresses; an in-app one loads the page', async () => {
    const list = [
      ann('a1', {
        banner_image_path: '../a//b.png',
        ctas: [
          { label: 'Open study', url: '/study?x=1#y' },
          { label: 'Sign in', url: '/auth/x' },
          { label: 'Twice', url: '//x' },
          { label: 'Script', url: 'javascript:alert(1)' },
          { label: 'Plain', url: 'http://x' },
          { label: 'Website', url: 'https://telv.app/news' },
        ],
      }),
    ];
    const { page } = await session.open('/settings', config(list, {}, { backendOrigin: session.origin }));
    await dialogTitle(page).waitFor();
    assert.equal(await page.locator('.ann-banner').getAttribute('src'), `${session.origin}/storage/v1/object/public/telv-announcements/a/b.png`);
    assert.deepEqual(await page.locator('.ann-ctas a').allTextContents(), ['Open study', 'Website']);
    assert.equal(await page.getByRole('button', { name: 'Got it' }).getAttribute('class'), 'btn-ghost');
    await page.getByRole('link', { name: 'Website' }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'plugin:opener|open_url' && c.args.url === 'https://telv.app/news'));
    await page.getByRole('link', { name: 'Open study' }).click();
    await page.waitForURL(`${session.origin}/study?x=1#y`);
  });

  it('nothing to show: no button and no dialog; a failed read shows none either', async () => {
    for (const route of [ok({ announcements: [ann('x', { target_platform: 'ios' })] }), { status: 503, body: { error: 'offline' } }]) {
      const { page } = await session.open('/settings', studyConfig({ 'local/announcements': route }));
      await page.locator('.sidebar').waitFor();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(await page.getByRole('button', { name: /Announcements/ }).count(), 0);
      assert.equal(await page.getByRole('dialog').count(), 0);
    }
  });

  it('a read that fails at start is tried again, and the announcement still opens by itself', async () => {
    const { page } = await session.open('/settings', studyConfig({ 'local/announcements': { status: 503, body: { error: 'offline' } } }));
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'app_call' && c.args.path === 'local/announcements'));
    await page.evaluate((a) => window.__mock.setRoute('local/announcements', { status: 200, body: { announcements: [a] } }), ann('late'));
    await dialogTitle(page).filter({ hasText: 'Notice late' }).waitFor();
  });
});
