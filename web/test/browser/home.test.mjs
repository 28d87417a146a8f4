// Home and the first-day setup in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, ok, studyConfig } from './harness/study.mjs';
import { heatmap, homeReply } from './harness/home.mjs';

const session = browserSuite();


// 9:30 in Manila on Monday 4 May 2026.
const CLOCK = new Date('2026-05-04T09:30:00+08:00').getTime();
const DAY = 86_400_000;

async function open(path, routes = {}, options = {}) {
  const o = await session.open(path, studyConfig({ 'local/home': ok(homeReply()), ...routes }, { settings: options.settings, config: options.config }), {
    context: { timezoneId: 'Asia/Manila', locale: 'en-US' },
    clock: CLOCK,
    ...options,
  });
  return o;
}

// Once Home is drawn, time stands still 11 s after the start, so that the countdown reads exactly.
async function freeze(page) {
  await page.locator('.home .cd-phrase').waitFor();
  await page.clock.pauseAt(CLOCK + 10_000);
  await page.clock.runFor(1000);
}

describe('home', () => {
  for (const [theme, size] of [
    ['dark', null],
    ['light', null],
    ['light', { width: 960, height: 640 }],
  ]) {
    it(`lays out Home (${theme}${size ? ', 960' : ''})`, async () => {
      const { page } = await open('/', {}, { settings: { theme }, viewport: size ?? undefined });
      await freeze(page);
      assert.equal(await page.locator('.home-head h1').innerText(), 'Good morning, Ana Reyes.');
      assert.equal(await page.locator('.home-date').textContent(), 'Monday, May 4');
      // 12 May starts at local midnight: 7 days, 14 hours and 29 minutes 49 s away.
      assert.deepEqual(await page.locator('.cd-num').allTextContents(), ['07', '14', '29', '49']);
      assert.equal(await page.locator('.cd-phrase').textContent(), 'final stretch');
      assert.equal(await page.locator('.countdown-date').textContent(), 'May 12, 2026 · Tuesday');
      assert.equal(await page.locator('.heat-heading').textContent(), 'Last 17 weeks');
      assert.equal(await page.locator('.heat-cell:not(.heat-legend *)').count(), 119);
      assert.equal(await page.getByRole('img', { name: 'Daily questions answered over the last 17 weeks' }).count(), 1);
      assert.equal(await page.locator('.stat-best').textContent(), '★ Personal best');
      assert.equal(await page.locator('.due-banner p').textContent(), '1 card ready for review');
      assert.equal(await page.locator('.goal-line').textContent(), '“12 more, and the day is yours.”');
      await screenshot(page, `home-${theme}${size ? '-960' : ''}`);
    });
  }

  it('the countdown ticks each second and hovering the map names the day', async () => {
    const { page } = await open('/');
    await freeze(page);
    await page.clock.runFor(61_000);
    await page.waitForFunction(() => [...document.querySelectorAll('.cd-num')].map((n) => n.textContent).join(':') === '07:14:28:48');
    await page.locator('.heat-grid .heat-cell').nth(0).hover();
    assert.equal(await page.locator('.heat-heading').textContent(), 'Sun · Jan 11 · No activity');
    await page.locator('.heat-grid .heat-cell').nth(5).hover();
    assert.equal(await page.locator('.heat-heading').textContent(), 'Fri · Jan 16 · 25 q');
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => document.querySelector('.heat-heading').textContent === 'Last 17 weeks');
  });

  it('each weekday label sits on its own row of cells, and today on its weekday', async () => {
    // Saturday 10 January to Friday 8 May: today, Monday 4 May, is cell 114, on the third row.
    const cells = heatmap(119).map((c, i) => ({ ...c, date: new Date(Date.UTC(2026, 0, 10) + i * DAY).toISOString().slice(0, 10) }));
    for (const size of [null, { width: 960, height: 640 }]) {
      const { page } = await open('/', { 'local/home': ok(homeReply({ home: { heatmap: cells } })) }, { viewport: size ?? undefined });
      await page.locator('.heat-grid .heat-cell').first().waitFor();
      const placed = await page.evaluate(() => {
        const mid = (e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; };
        const rows = [...document.querySelectorAll('.heat-grid .heat-cell')].slice(0, 7).map(mid);
        return [...document.querySelectorAll('.heat-rows span')].filter((s) => s.textContent).map((s) => {
          const y = mid(s);
          const row = rows.reduce((best, ry, i) => (Math.abs(ry - y) < Math.abs(rows[best] - y) ? i : best), 0);
          return { text: s.textContent, row, off: Math.round(Math.abs(rows[row] - y)) };
        });
      });
      assert.deepEqual(placed.map((p) => [p.text, p.row]), [['Sat', 0], ['Mon', 2], ['Wed', 4], ['Fri', 6]], `labels at ${size ? 960 : 1280}`);
      for (const p of placed) assert.ok(p.off <= 1, `"${p.text}" is centred on its row (${p.off} px off)`);
      await page.locator('.heat-grid .heat-cell').nth(114).hover();
      assert.equal(await page.locator('.heat-heading').textContent().then((t) => t.split(' · ').slice(0, 2).join(' · ')), 'Mon · May 4');
      assert.equal(114 % 7, placed.find((p) => p.text === 'Mon').row);
    }
  });

  it('no name and no override greets by the e-mail local part', async () => {
    const user = { id: 'u-2', email: 'ben.santos@example.com', name: '  ', provider: 'apple' };
    const { page } = await open('/', {}, { config: { account: { user, access: { state: 'ready' } } } });
    await page.locator('.home-head h1').waitFor();
    assert.equal(await page.locator('.home-head h1').innerText(), 'Good morning, ben.santos.');
  });

  it('setupDone false replaces the address with /setup', async () => {
    const { page } = await open('/', { 'local/home': ok(homeReply({ setupDone: false })), 'local/settings': ok({ settings: { dailyGoal: 23, theme: 'dark' } }) });
    await page.waitForURL(session.origin + '/setup');
    await page.getByText('STEP 1 OF 2').waitFor();
    assert.equal(await page.evaluate(() => history.length), 2);
  });

  it('editing the goal saves dailyGoal and toasts', async () => {
    const { page } = await open('/', { '/api/telv/settings': ok() });
    await page.getByRole('button', { name: 'Edit daily goal' }).click();
    const save = page.getByRole('button', { name: 'Save' });
    assert.ok(await save.isDisabled());
    await page.getByRole('button', { name: '50', exact: true }).click();
    assert.equal(await page.locator('.goal-value').textContent(), '50 q / day');
    await save.click();
    await page.getByText('Daily goal saved.').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/settings'), [{ fields: { dailyGoal: 50 } }]);
  });

  it('no exam date offers to set one', async () => {
    const { page } = await open('/', { 'local/home': ok(homeReply({ home: { targetExamDate: null } })) });
    await page.getByText('No exam date yet. Set one to start the countdown.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Edit target exam date' }).textContent(), 'Set a date');
  });
});

describe('first-day setup', () => {
  const routes = {
    'local/settings': ok({ settings: { dailyGoal: 23, targetExamDate: null, theme: 'dark' } }),
    'local/home': ok(homeReply()),
    '/api/telv/settings': ok(),
    'local/setup-done': ok(),
  };

  it('a stored goal of 23 opens at 25; an untouched goal sends no dailyGoal; then setup-done and Home', async () => {
    const { page } = await open('/setup', routes);
    await page.getByText('STEP 1 OF 2').waitFor();
    assert.equal(await page.locator('.wizard-value').textContent(), '25');
    await screenshot(page, 'setup-goal-dark');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('STEP 2 OF 2').waitFor();
    assert.equal(await page.locator('.wizard-date').textContent(), 'No date yet');
    await page.getByLabel('Exam date').fill('2026-05-16');
    assert.equal(await page.locator('.wizard-date').textContent(), 'May 16, 2026');
    assert.equal(await page.locator('.wizard-body .kicker').textContent(), '12 days away');
    assert.equal(await page.locator('.wizard-note').textContent(), '“You\'ll see this countdown on the home screen every day until May 16, 2026.”');
    await screenshot(page, 'setup-date-dark');
    const homeReads = (await bodiesOf(page, 'local/home')).length;
    await page.getByRole('button', { name: 'Open Home' }).click();
    await page.waitForURL(session.origin + '/');
    await page.locator('.home').waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/settings'), [{ fields: { targetExamDate: '2026-05-16' } }]);
    assert.deepEqual(await bodiesOf(page, 'local/setup-done'), [{}]);
    const order = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'app_call').map((c) => c.args.path));
    assert.ok(order.lastIndexOf('/api/telv/settings') < order.lastIndexOf('local/setup-done'));
    assert.ok((await bodiesOf(page, 'local/home')).length > homeReads);
    assert.equal(await page.evaluate(() => history.length), 2);
  });

  it('a new user sent from Home to the setup lands on Home after it, not back on the setup', async () => {
    const { page } = await open('/', { ...routes, 'local/home': ok(homeReply({ setupDone: false })) });
    await page.waitForURL(session.origin + '/setup');
    await page.getByText('STEP 1 OF 2').waitFor();
    await page.evaluate((reply) => window.__mock.setRoute('local/home', { status: 200, body: reply }), homeReply());
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.locator('.home .cd-phrase').waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.getByText('STEP 1 OF 2').count(), 0);
  });

  it('a touched goal is saved; skipping saves nothing', async () => {
    const { page } = await open('/setup', routes, { settings: { theme: 'light' } });
    await page.getByText('STEP 1 OF 2').waitFor();
    await page.getByRole('button', { name: 'Five more' }).click();
    await page.getByRole('button', { name: 'Five more' }).click();
    assert.equal(await page.locator('.wizard-value').textContent(), '35');
    await screenshot(page, 'setup-goal-light');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Open Home' }).click();
    await page.waitForURL(session.origin + '/');
    assert.deepEqual(await bodiesOf(page, '/api/telv/settings'), [{ fields: { dailyGoal: 35 } }]);

    const again = await open('/setup', routes);
    await again.page.getByRole('button', { name: 'Skip for now' }).click();
    await again.page.waitForURL(session.origin + '/');
    assert.deepEqual(await bodiesOf(again.page, '/api/telv/settings'), []);
    assert.deepEqual(await bodiesOf(again.page, 'local/setup-done'), [{}]);
  });
});
