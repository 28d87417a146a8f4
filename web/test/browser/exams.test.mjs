// "Exams on this computer" and the first run in Chromium against the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ready, readyRoutes, screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();


async function open(path, config, options = {}) {
  const o = await session.open(path, config, { context: { timezoneId: 'Asia/Manila', locale: 'en-US' }, ...options });
  return o;
}

const nle = { id: 'e1', code: 'nle', name: 'Nursing Licensure Examination', short_name: 'NLE', description: '', version: 4, major: 3, minor: 2, question_count: 15018, installed: 3, pvp_enabled: true };
const cle = { id: 'e2', code: 'cle', name: 'Criminology Licensure Examination', short_name: 'CLE', description: '', version: 2, major: 1, minor: 0, question_count: 512, installed: 2 };
const mle = { id: 'e3', code: 'mle', name: 'Medical Technology Examination', short_name: 'Medical Technology Examination', description: '', version: 1, major: 1, minor: 1, question_count: 0, installed: null };

function examsConfig(list, extra = {}) {
  return { account: ready(), routes: { ...readyRoutes(extra.settings ?? {}) }, commands: { exams_list: { result: list }, ...(extra.commands ?? {}) } };
}

const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

describe('exams on this computer', () => {
  for (const [theme, size] of [
    ['dark', null],
    ['light', null],
    ['light', { width: 960, height: 640 }],
  ]) {
    it(`lists installed and other exams (${theme}${size ? ', 960' : ''})`, async () => {
      const list = { online: true, exams: [nle, cle, mle], installed_only: [['pnle', 2]] };
      const { page } = await open('/exams', examsConfig(list, { settings: { theme } }), { viewport: size ?? undefined });
      await page.locator('.exam-row').first().waitFor();
      assert.equal(await page.locator('.exam-group-head .kicker').textContent(), '2 of 3');
      const rows = page.locator('.exam-row');
      assert.equal(await rows.nth(0).locator('.help').textContent(), 'NLE · 15,000+ questions · v3.2');
      assert.equal(await rows.nth(0).getByRole('button').textContent(), 'Update');
      assert.equal(await rows.nth(1).locator('.on-computer').textContent(), 'ON THIS COMPUTER');
      assert.equal(await rows.nth(2).locator('.help').textContent(), 'MLE · v1.1');
      assert.equal(await rows.nth(2).getByRole('button').textContent(), 'Download');
      assert.equal(await page.getByText('Also on this computer, no longer among your exams: PNLE.').count(), 1);
      await screenshot(page, `exams-${theme}${size ? '-960' : ''}`);
    });
  }

  it('one download disables every other button, shows its phase and toasts the singular correction', async () => {
    const list = { online: true, exams: [nle, mle], installed_only: [] };
    const { page } = await open('/exams', examsConfig(list, { commands: { exam_download: { deferred: true } } }));
    await page.getByRole('button', { name: 'Update' }).click();
    await page.waitForFunction(() => window.__mock.pending('exam_download') === 1);
    assert.ok(await page.getByRole('button', { name: 'Download' }).isDisabled());
    await page.evaluate(() => window.__mock.emit('exam-progress', { code: 'nle', phase: 'extracting', fraction: 0.5 }));
    const meter = page.getByRole('status', { name: 'Unpacking Nursing Licensure Examination' });
    await meter.waitFor();
    assert.equal(await meter.locator('.bar-fill').evaluate((e) => e.style.width), '45%');
    assert.equal(await meter.locator('.help').textContent(), 'Unpacking…');
    await screenshot(page, 'exams-downloading-dark');
    await page.evaluate(() => window.__mock.settle('exam_download', { result: { code: 'nle', version: 4, questions: 1, handouts: 0, images: 0, changed_keys: 1 } }));
    await page.getByText('Nursing Licensure Examination updated. 1 answer key was corrected.').waitFor();
    assert.deepEqual(await calls(page, 'exam_download'), [{ code: 'nle' }]);
    assert.ok(await page.getByRole('button', { name: 'Download' }).isEnabled());
    // The catalogue was read again after the download.
    assert.ok((await calls(page, 'exams_list')).length >= 2);
  });

  it('a failed download toasts by its code', async () => {
    const list = { online: true, exams: [mle], installed_only: [] };
    const { page } = await open('/exams', examsConfig(list, { commands: { exam_download: { reject: 'rate_limited' } } }));
    await page.getByRole('button', { name: 'Download' }).click();
    await page.locator('.toast.bad').getByText("That's a lot of downloads today. Try again tomorrow.").waitFor();
  });

  it('offline: the notice shows and every button is disabled', async () => {
    const list = { online: false, exams: [nle, mle], installed_only: [] };
    const { page } = await open('/exams', examsConfig(list));
    await page.getByText("You're offline. Exams already here still open; downloads wait until you're back.").waitFor();
    for (const b of await page.locator('.exam-row button').all()) assert.ok(await b.isDisabled());
    assert.equal(await page.locator('.exam-row').count(), 2);
  });

  it('offline with no catalogue: exams installed here stay listed as downloaded, at their version', async () => {
    const list = { online: false, exams: [], installed_only: [['demo', 2]] };
    const { page } = await open('/exams', examsConfig(list, { settings: { theme: 'light' } }));
    const row = page.locator('.exam-row');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('.exam-row-name').textContent(), 'DEMO');
    assert.equal(await row.locator('.help').textContent(), 'v2');
    assert.equal(await row.locator('.on-computer').textContent(), 'ON THIS COMPUTER');
    assert.equal(await page.locator('.exam-group-head .kicker').textContent(), '1 of 1');
    assert.equal(await page.getByText(/Nothing downloaded yet|no longer among your exams/).count(), 0);
    await screenshot(page, 'exams-offline-light');
  });

  it('a failed catalogue offers a retry', async () => {
    const { page } = await open('/exams', examsConfig(null, { commands: { exams_list: { reject: 'offline' } } }));
    await page.getByText("We couldn't load your exams.").waitFor();
  });
});

describe('first run', () => {
  // "local/first-run" answers not done until "local/first-run-done" was read.
  // It also notes every path the page's history moves to, in window.__paths.
  const firstRunRoutes = {
    init: () => {
      let done = false;
      window.__mock.setRoute('local/first-run', () => ({ status: 200, body: { done } }));
      window.__mock.setRoute('local/first-run-done', () => {
        done = true;
        return { status: 200, body: { ok: true } };
      });
      window.__paths = [];
      for (const k of ['pushState', 'replaceState']) {
        const f = history[k].bind(history);
        history[k] = (...a) => {
          f(...a);
          window.__paths.push(location.pathname);
        };
      }
    },
  };

  function firstRunConfig(commands = {}) {
    return { ...studyConfig({ 'local/home': ok({ setupDone: true, home: { heatmap: [], quote: {} }, settings: {} }) }), commands: { first_sync: { deferred: true }, ...commands } };
  }

  const title = (page) => page.locator('h1.focus-title').innerText();

  it('skipping during the pictures cancels the sync, shows Home, and the late result changes nothing', async () => {
    const { page } = await open('/', firstRunConfig(), firstRunRoutes);
    await page.getByText('Getting your study data…').waitFor();
    assert.equal(await page.locator('.focus-chapter').innerText(), 'WELCOME\nFIRST TIME HERE');
    await screenshot(page, 'first-run-data');
    await page.waitForFunction(() => window.__mock.listening('first-run-progress') === 1);
    await page.evaluate(() => window.__mock.emit('first-run-progress', { phase: 'data', done: 3, total: 9 }));
    await page.evaluate(() => window.__mock.emit('first-run-progress', { phase: 'pictures', done: 1234, total: 5000 }));
    await page.getByText('Bringing over your pictures · 1,234 of 5,000').waitFor();
    await screenshot(page, 'first-run-pictures');
    await page.getByRole('button', { name: 'Continue — finish pictures in the background' }).click();
    await page.locator('.sidebar').waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal((await calls(page, 'first_sync_cancel')).length, 1);
    await page.evaluate(() => window.__mock.settle('first_sync', { result: { result: 'ok', pendingPictures: 0, suggestedExam: 'nle' } }));
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.focus-page').count(), 0);
    assert.deepEqual(await calls(page, 'exam_download'), []);
  });

  it('a device still to be set up goes from the first run straight to setup, never through Home', async () => {
    const config = firstRunConfig();
    config.routes['local/home'] = ok({ setupDone: false, home: { heatmap: [], quote: {} }, settings: {} });
    const { page } = await open('/', config, firstRunRoutes);
    await page.waitForFunction(() => window.__mock.listening('first-run-progress') === 1);
    await page.evaluate(() => {
      window.__paths = [];
      window.__mock.settle('first_sync', { result: { result: 'ok', pendingPictures: 0, suggestedExam: null } });
    });
    await page.waitForFunction(() => location.pathname === '/setup');
    assert.deepEqual(await page.evaluate(() => window.__paths), ['/setup']);
  });

  it('pictures past their total show the total twice and a full bar; "gate" leaves the screen as it is', async () => {
    const { page } = await open('/', firstRunConfig(), firstRunRoutes);
    await page.waitForFunction(() => window.__mock.listening('first-run-progress') === 1);
    await page.evaluate(() => window.__mock.emit('first-run-progress', { phase: 'pictures', done: 12, total: 10 }));
    await page.getByText('Bringing over your pictures · 10 of 10').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '100');
    await page.evaluate(() => window.__mock.settle('first_sync', { result: { result: 'gate', pendingPictures: 0, suggestedExam: null } }));
    await page.waitForTimeout(200);
    await page.getByText('Bringing over your pictures · 10 of 10').waitFor();
    assert.deepEqual(await bodiesOf(page, 'local/first-run-done'), []);
  });

  it('a suggested exam failing offline: "OFFLINE", "Couldn’t download NLE."; "Try again" downloads only', async () => {
    const { page } = await open('/', firstRunConfig({ exam_download: { reject: 'offline' } }), firstRunRoutes);
    await page.waitForFunction(() => window.__mock.pending('first_sync') === 1);
    await page.evaluate(() => window.__mock.settle('first_sync', { result: { result: 'ok', pendingPictures: 0, suggestedExam: 'nle' } }));
    await page.getByText('Couldn’t download').waitFor();
    assert.equal(await title(page), 'Couldn’t download NLE.');
    assert.equal(await page.locator('.focus-chapter').innerText(), 'WELCOME\nOFFLINE');
    await screenshot(page, 'first-run-exam-failed');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'exam_download').length === 2);
    assert.equal((await calls(page, 'first_sync')).length, 1);
    assert.deepEqual(await calls(page, 'exam_download'), [{ code: 'nle' }, { code: 'nle' }]);
  });

  it('a suggested exam downloads with its progress, then Home', async () => {
    const { page } = await open('/', firstRunConfig({ exam_download: { deferred: true } }), firstRunRoutes);
    await page.waitForFunction(() => window.__mock.pending('first_sync') === 1);
    await page.evaluate(() => window.__mock.settle('first_sync', { result: { result: 'ok', pendingPictures: 0, suggestedExam: 'nle' } }));
    await page.getByText('Downloading NLE…').waitFor();
    await page.evaluate(() => window.__mock.emit('exam-progress', { code: 'nle', phase: 'installing', fraction: 0.5 }));
    await page.getByText('Installing NLE…').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '84');
    await page.evaluate(() => window.__mock.settle('exam_download', { result: { code: 'nle', version: 1, questions: 9, handouts: 0, images: 0, changed_keys: 0 } }));
    await page.locator('.sidebar').waitFor();
    assert.deepEqual(await bodiesOf(page, 'local/first-run-done'), [{}]);
  });

  it('a reply outside the five words is the "error" state; offline and paused have their own', async () => {
    const cases = [
      [{ ok: false, error: 'unavailable' }, 'That didn’t go through.', 'FIRST TIME HERE'],
      [{ result: 'offline', pendingPictures: 0, suggestedExam: null }, 'You’re offline.', 'OFFLINE'],
      [{ result: 'paused', pendingPictures: 0, suggestedExam: null }, 'Back shortly.', 'MAINTENANCE'],
    ];
    for (const [reply, heading, label] of cases) {
      const { page } = await open('/', firstRunConfig({ first_sync: { result: reply } }), firstRunRoutes);
      await page.getByText('Continue anyway').waitFor();
      assert.equal(await title(page), heading);
      assert.equal(await page.locator('.focus-chapter').innerText(), `WELCOME\n${label}`);
      assert.deepEqual(await page.locator('.focus-actions button').allTextContents(), ['Try again', 'Continue anyway', 'Sign out']);
      if (label === 'FIRST TIME HERE') await screenshot(page, 'first-run-error');
    }
  });
});
