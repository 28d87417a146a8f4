// Shared components in Chromium: the fixture page built with the app's styles, served under the
// release policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { foreignRequests, resultsDir, screenshot, startSession } from './harness/browser.mjs';

let session;
const opened = [];
before(async () => {
  session = await startSession(path.join(resultsDir, 'fixture-dist'));
});
after(async () => {
  for (const { log } of opened) {
    assert.deepEqual(foreignRequests(log, session.origin), []);
    assert.deepEqual(log.violations, []);
  }
  await session.close();
});

async function open(p, options) {
  const o = await session.open(p, null, options);
  opened.push(o);
  return o;
}

const colour = (page, selector, prop = 'backgroundColor') =>
  page.evaluate(([s, p]) => getComputedStyle(document.querySelector(s))[p], [selector, prop]);

describe('dialogs', () => {
  it('a theme switch recolours an open dialog', async () => {
    const { page } = await open('/?view=dialog');
    await page.getByRole('alertdialog').waitFor();
    const dark = await colour(page, '.dialog');
    assert.equal(dark, 'rgb(27, 29, 33)');
    await screenshot(page, 'confirm-dialog-dark');
    await page.evaluate(() => document.getElementById('theme').click());
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.dialog')).backgroundColor === 'rgb(251, 247, 239)');
    assert.equal(await colour(page, '.dialog', 'color'), 'rgb(31, 26, 20)');
    await screenshot(page, 'confirm-dialog-light');
  });

  it('Escape and the scrim close it and focus returns', async () => {
    const { page } = await open('/?view=dialog');
    await page.getByRole('alertdialog').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'confirm');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    await page.locator('#reopen').focus();
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog').waitFor();
    await page.mouse.click(10, 10);
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reopen');
  });

  it('the confirm button waits for the word', async () => {
    const { page } = await open('/?view=dialog');
    const confirm = page.getByRole('button', { name: 'Delete account' });
    await confirm.waitFor();
    assert.ok(await confirm.isDisabled());
    await page.keyboard.type('  confirm ');
    assert.ok(await confirm.isEnabled());
  });
});

describe('styles', () => {
  it('text scale 1.4 enlarges question text only', async () => {
    const sizes = async (scale) => {
      const { page } = await open(`/?view=stem&scale=${scale}`);
      await page.locator('.q-stem').waitFor();
      return page.evaluate(() => ({
        stem: getComputedStyle(document.querySelector('.q-stem')).fontSize,
        option: getComputedStyle(document.querySelector('.q-option-body')).fontSize,
        title: getComputedStyle(document.querySelector('.page-title')).fontSize,
        help: getComputedStyle(document.querySelector('.help')).fontSize,
        family: getComputedStyle(document.querySelector('.q-stem')).fontFamily,
      }));
    };
    const one = await sizes(1);
    const big = await sizes(1.4);
    assert.equal(one.stem, '22px');
    assert.equal(big.stem, '30.8px');
    assert.equal(big.option, '23.8px');
    assert.equal(big.title, one.title);
    assert.equal(big.help, one.help);
    assert.match(big.family, /Newsreader Variable/);
  });

  it('skeletons shimmer, and stop with reduced motion', async () => {
    const moving = await open('/?view=skeleton', { reducedMotion: 'no-preference' });
    await moving.page.locator('.skel').first().waitFor();
    assert.equal(await colour(moving.page, '.skel', 'animationName'), 'shimmer');
    assert.equal(await colour(moving.page, '.skel', 'animationDuration'), '1.6s');
    const still = await open('/?view=skeleton', { reducedMotion: 'reduce' });
    await still.page.locator('.skel').first().waitFor();
    assert.equal(await colour(still.page, '.skel', 'animationName'), 'none');
    assert.equal(await colour(still.page, '.skel-page', 'animationName'), 'none');
  });

  it('a shown page is recorded and its next loading state replays it', async () => {
    const { page } = await open('/?view=skeleton&loaded=1&page=home', { reducedMotion: 'reduce' });
    await page.waitForFunction(() => localStorage.getItem('telv.skel.v2') !== null, null, { timeout: 5000 });
    const layout = await page.evaluate(() => JSON.parse(localStorage.getItem('telv.skel.v2')).home);
    assert.ok(layout.w > 0 && layout.h > 0);
    const kinds = new Set(layout.boxes.map((b) => b[0]));
    for (const k of [0, 2, 3]) assert.ok(kinds.has(k), `box kind ${k} recorded`);
    await page.goto(session.origin + '/?view=skeleton&page=home');
    await page.locator('.skel-measured').waitFor();
    assert.equal(await page.locator('.skel-measured > *').count(), layout.boxes.length + 1);
    await page.setViewportSize({ width: 900, height: 832 });
    await page.reload();
    // A window that changed width shows the fixed skeleton instead.
    await page.locator('.skel-card').first().waitFor();
    assert.equal(await page.locator('.skel-measured').count(), 0);
  });
});

describe('RichText in the browser', () => {
  it('typesets mathematics with its own fonts and keeps outside text harmless', async () => {
    const { page, log } = await open('/?view=rich');
    await page.locator('.katex-display').waitFor();
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.locator('.katex-display').count(), 1);
    // The unknown command shows in place, in the theme's red.
    const bad = await page.evaluate(() => {
      const el = [...document.querySelectorAll('.katex-html [style*="color"]')].find((e) => e.textContent === '\\badcmd');
      return el ? getComputedStyle(el).color : null;
    });
    assert.equal(bad, 'rgb(163, 58, 54)');
    assert.equal(await page.locator('.md a').count(), 1);
    assert.equal(await page.locator('.md a').getAttribute('target'), '_blank');
    assert.equal(await page.locator('.md script').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.md-inline ol').count(), 0);
    assert.ok(log.requests.some((u) => /KaTeX_Main-Regular.*\.woff2$/.test(u)));
    assert.ok(!log.requests.some((u) => /\.(woff|ttf)$/.test(u)));
    await screenshot(page, 'rich-text');
  });
});
