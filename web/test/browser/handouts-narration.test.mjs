// The reader's narration controls against scripted narration commands of the mock shell.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { bodiesOf, browserSuite, ok, studyConfig } from './harness/study.mjs';
import { handoutReply, t } from './harness/handouts.mjs';

const session = browserSuite();

const para = (id, text) => ({ id, type: 'para', h: `h-${id}`, text: [t(text)] });
const filler = (id) => para(id, 'Filler text that takes room on the page so that the narrated blocks sit far apart from each other. '.repeat(6));
const doc = {
  hash: 'd',
  blocks: [
    { id: 'h0', type: 'heading', h: 'x', level: 2, text: [t('Opening')] },
    para('p0', 'The narration starts here.'),
    filler('f0'),
    { id: 'w1', type: 'worked', h: 'x', tag: 'Problem 1', problem: [t('Compute the tax.')], steps: [[t('Multiply.')]], result: [t('Done.')] },
    filler('f1'),
    { id: 'h1', type: 'heading', h: 'x', level: 2, text: [t('Closing')] },
    para('p1', 'Then the second part.'),
    filler('f2'),
    { id: 'w2', type: 'check', h: 'x', question: [t('What is due?')], answer: [[t('The tax.')]] },
    filler('f3'),
    para('p2', 'The end.'),
    filler('f4'),
  ],
};
const cues = { cues: [{ t: 0, block: 'p0' }, { t: 10, block: 'w1' }, { t: 20, block: 'p1' }, { t: 30, block: 'w2' }, { t: 40, block: 'p2' }, { t: '50', block: 'p2' }, { t: 55 }] };
const status = (over = {}) => ({ handoutId: 'ho1', loaded: true, playing: true, positionMs: 0, durationMs: 60_000, rate: 1, ended: false, naturalEnd: false, error: null, block: null, ...over });

async function open(options = {}, reply = {}, commands = {}) {
  const config = studyConfig({
    'local/handout': ok(handoutReply({ doc, ...reply })),
    'local/handout-audio-index': ok({ audio: { ho1: { durationMs: 61_000, stale: false } } }),
    '/api/telv/handout-mark': ok({ ok: true }),
  });
  config.commands = {
    audio_events: { result: null },
    audio_load: { result: { ok: true, durationMs: 60_000, cues } },
    audio_play: { result: null },
    audio_pause: { result: null },
    audio_seek: { result: null },
    audio_rate: { result: null },
    audio_stop: { result: null },
    ...commands,
  };
  const o = await session.open('/handouts/ho1', config, options);
  await o.page.locator('.ho-doc').waitFor();
  await o.page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'audio_events'));
  return o;
}

// Sends statuses into the reader's events channel, one rendering turn apart.
async function push(page, ...statuses) {
  for (const s of statuses) {
    await page.evaluate((m) => window.__mock.send(window.__mock.channelOf('audio_events', 'events'), m), s);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
}
const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null), cmd);

describe('narration controls', () => {
  it('loads once for two quick presses, then plays', async () => {
    const { page } = await open({}, {}, { audio_load: { deferred: true } });
    const listen = page.getByRole('button', { name: 'Listen', exact: true });
    await listen.evaluate((b) => {
      b.click();
      b.click();
    });
    await page.waitForFunction(() => window.__mock.pending('audio_load') === 1);
    await page.getByText('Getting the episode…').waitFor();
    await page.evaluate((c) => window.__mock.settle('audio_load', { result: { ok: true, durationMs: 60000, cues: c } }), cues);
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'audio_play'));
    assert.equal((await calls(page, 'audio_load')).length, 1);
    assert.equal((await calls(page, 'audio_play')).length, 1);
    const [load] = await calls(page, 'audio_load');
    assert.equal(load.handoutId, 'ho1');
  });

  it('shows the idle player for another handout’s status, and seeks back to 0 from 0:05', async () => {
    const { page } = await open();
    await push(page, status({ handoutId: 'other', positionMs: 5000 }));
    assert.equal(await page.locator('.ho-panel .kicker').first().textContent(), 'NARRATED EPISODE');
    assert.equal(await page.locator('.ho-panel-label').textContent(), 'Listen · 1 min');
    await push(page, status({ positionMs: 5000, block: 'p0' }));
    await page.locator('.ho-panel').getByText('NOW PLAYING').waitFor();
    await page.getByRole('button', { name: 'Back 15 seconds' }).click();
    await page.getByRole('button', { name: 'Forward 15 seconds' }).click();
    assert.deepEqual(await calls(page, 'audio_seek'), [{ ms: 0 }, { ms: 20000 }]);
    assert.deepEqual(await page.locator('.ho-section-row span:first-child').allTextContents(), []);
  });

  it('opens a solution listened through and only marks one jumped past', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: 'Listen', exact: true }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'audio_play'));
    await push(page, status({ positionMs: 0, block: 'p0' }), status({ positionMs: 1000, block: 'p0' }), status({ positionMs: 25_000, block: 'p1' }));
    for (let ms = 26_000; ms <= 41_000; ms += 1000) await push(page, status({ positionMs: ms, block: ms < 30_000 ? 'p1' : 'w2' }));
    const open1 = await page.evaluate(() => document.querySelector('[data-block="w1"] details').open);
    const open2 = await page.evaluate(() => document.querySelector('[data-block="w2"] details').open);
    assert.deepEqual([open1, open2], [false, true]);
    // Sections from the second-level headings with cues.
    assert.deepEqual(await page.locator('.ho-section-row span:first-child').allTextContents(), ['Opening', 'Closing']);
    await page.locator('.ho-section-row', { hasText: 'Closing' }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'audio_seek').length === 1);
    assert.deepEqual(await calls(page, 'audio_seek'), [{ ms: 20000 }]);
  });

  it('stops following on the wheel, recentres with "Back to audio", and saves the narrated block on stop', async () => {
    const { page } = await open({ viewport: { width: 960, height: 640 } });
    assert.equal(await page.locator('.ho-bar').count(), 1);
    assert.equal(await page.locator('.ho-panel').count(), 0);
    await page.locator('.ho-bar').getByRole('button', { name: /Listen/ }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'audio_play'));
    await push(page, status({ positionMs: 21_000, block: 'p1' }));
    await page.mouse.move(500, 300);
    await page.mouse.wheel(0, 2400);
    const chip = page.getByRole('button', { name: 'Back to audio' });
    await chip.waitFor();
    await chip.click();
    await chip.waitFor({ state: 'detached' });
    await page.waitForFunction(() => {
      const r = document.querySelector('[data-block="p1"]').getBoundingClientRect();
      return Math.abs(r.top + r.height / 2 - window.innerHeight / 2) < 40;
    });
    await push(page, status({ positionMs: 22_000, block: 'p1', playing: false }));
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === '/api/telv/handout-reading'));
    assert.deepEqual(await bodiesOf(page, '/api/telv/handout-reading'), [{ handoutId: 'ho1', lastBlockId: 'p1' }]);
    await screenshot(page, 'handout-reader-narration-960');
  });

  for (const c of [
    { read: false, toast: true },
    { read: true, toast: false },
  ]) {
    it(`a natural end ${c.read ? 'of a read handout shows no toast' : 'marks an unread handout read'}`, async () => {
      const { page } = await open({}, { reading: { completed: c.read, lastBlockId: null } });
      await push(page, status({ positionMs: 60_000, playing: false, ended: true, naturalEnd: true }));
      await page.locator('.ho-panel').getByText('FINISHED').waitFor();
      await page.waitForTimeout(100);
      assert.equal(await page.getByText('Finished listening. Marked as read').count(), c.toast ? 1 : 0);
      assert.equal(await page.locator('.ho-read-toggle').getAttribute('aria-pressed'), 'true');
    });
  }

  for (const c of [
    { code: 'offline', text: 'Connect to the internet to download this episode the first time. After that it plays offline.', retry: true },
    { code: 'no_audio', text: 'This handout has no audio right now.', retry: false },
    { code: 'handout_gone', text: 'This handout has no audio right now.', retry: false },
    { code: 'weird', text: "Couldn't play this episode. Please try again.", retry: true },
  ]) {
    it(`shows the load error "${c.code}"`, async () => {
      const { page } = await open({}, {}, { audio_load: { result: { ok: false, error: c.code } } });
      await page.getByRole('button', { name: 'Listen', exact: true }).click();
      await page.getByText(c.text).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), c.retry ? 1 : 0);
    });
  }
});
