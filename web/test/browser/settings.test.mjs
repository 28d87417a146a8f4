// The settings screen in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, bodiesOf, fail, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();
const NOW = new Date('2026-05-04T08:00:00Z').getTime();

function open(path, { settings = {}, routes = {}, ...options } = {}) {
  return session.open(path, studyConfig(routes, { settings: { displayNameOverride: 'Ana', ...settings } }), options);
}

const saves = (page) => bodiesOf(page, '/api/telv/settings');

describe('settings', () => {
  it('a section that names nothing shows the Account section', async () => {
    const { page } = await open('/settings?section=wizardry');
    await page.locator('.settings .kicker', { hasText: 'Account' }).first().waitFor();
    assert.equal(await page.locator('.settings-nav [aria-current="page"]').textContent(), 'Account');
    assert.equal(await page.getByRole('heading', { name: 'Appearance' }).count(), 0);
  });

  it('a name of spaces saves null; the same name cannot be saved', async () => {
    const { page } = await open('/settings', { routes: { '/api/telv/settings': ok({ ok: true }) } });
    const field = page.getByLabel('Display name');
    await field.waitFor();
    assert.equal(await field.inputValue(), 'Ana');
    const save = page.getByRole('button', { name: 'Save' });
    assert.ok(await save.isDisabled());
    await field.fill('  Ana  ');
    assert.ok(await save.isDisabled());
    await field.fill('   ');
    await save.click();
    await page.locator('.toast', { hasText: 'Name saved.' }).waitFor();
    assert.deepEqual(await saves(page), [{ fields: { displayNameOverride: null } }]);
  });

  it('dragging the text size saves once, 500 ms after it stops, and never after leaving', async () => {
    const { page } = await open('/settings?section=appearance', { clock: NOW, routes: { '/api/telv/settings': ok({ ok: true }) } });
    const slider = page.getByLabel('Text size');
    await slider.waitFor();
    // Time moves only when the test moves it.
    await page.clock.pauseAt(NOW + 60_000);
    await slider.focus();
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('ArrowRight');
      await page.clock.runFor(300);
    }
    assert.equal(await page.locator('.scale-value').textContent(), '1.20x');
    await page.clock.runFor(199);
    assert.deepEqual(await saves(page), []);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === '/api/telv/settings'));
    assert.deepEqual(await saves(page), [{ fields: { textScale: 1.2 } }]);

    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await page.getByRole('link', { name: 'Data' }).click();
    await page.getByText('Reset progress', { exact: true }).first().waitFor();
    await page.clock.runFor(2000);
    assert.equal((await saves(page)).length, 1);
  });

  it('picking the other theme saves it at once', async () => {
    const { page } = await open('/settings?section=appearance', { routes: { '/api/telv/settings': ok({ ok: true }) } });
    await page.getByRole('radio', { name: 'Light' }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === '/api/telv/settings'));
    assert.deepEqual(await saves(page), [{ fields: { theme: 'light' } }]);
  });

  it('a reset that needs a fresh sign-in asks to sign in again instead of a toast', async () => {
    const { page } = await open('/settings?section=data', { routes: { '/api/telv/settings': fail(403, 'reauth_required') } });
    await page.getByRole('button', { name: 'Reset progress' }).click();
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await page.getByRole('alertdialog', { name: 'Sign in again' }).waitFor();
    assert.equal(await page.locator('.toast').count(), 0);
    assert.deepEqual(await saves(page), [{ reset_progress: true }]);
    await page.getByRole('button', { name: 'Sign in again' }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'account_reauth'));
    assert.deepEqual(await page.evaluate(() => window.__mock.calls.find((c) => c.cmd === 'account_reauth').args), { provider: 'google' });
  });

  it('deleting the account needs "confirm" typed; success loads "/" afresh', async () => {
    const { page } = await open('/settings', { routes: { '/api/telv/delete-account': ok({ ok: true }) } });
    await page.getByRole('button', { name: 'Delete account' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Delete your account?' });
    const confirm = dialog.getByRole('button', { name: 'Delete account' });
    assert.ok(await confirm.isDisabled());
    await dialog.getByRole('textbox').fill('confir');
    assert.ok(await confirm.isDisabled());
    await dialog.getByRole('textbox').fill('confirm');
    await page.evaluate(() => (window.__loaded = true));
    await confirm.click();
    // A full load: the page's own marks are gone.
    await page.waitForFunction(() => location.pathname === '/' && window.__loaded === undefined);
  });

  it('about names the version from the shell and opens the legal pages outside', async () => {
    const { page } = await open('/settings?section=about');
    await page.getByText('Version 0.1.7').waitFor();
    await page.getByRole('link', { name: 'Privacy policy' }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'plugin:opener|open_url' && /\/privacy$/.test(c.args.url)));
  });
});
