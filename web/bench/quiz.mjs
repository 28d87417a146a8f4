// Figures of the quiz screens in headless Chromium against the built page and the mock shell: the first
// paint of a 250-question mock runner (its 250-cell rail) against a 20-question one, the key-press-to-
// paint latency of picks on the large one, and the first paint of its results (250 collapsed rows).
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { distDir, launchBrowser, ready, readyRoutes } from '../test/browser/harness/browser.mjs';
import { startServer } from '../test/browser/harness/server.mjs';
import { mockShellScript } from '../test/browser/harness/mock-shell.js';
import { finishedView, quizView } from '../test/browser/harness/study.mjs';
import { median, quantile } from './stats.mjs';

const RUNS = 7;
const PICKS = 200;


// Resolves once `selector` matches `count` elements, then at the frame after the next paint.
function watchPaint({ selector, count }) {
  new MutationObserver((_, obs) => {
    if (document.querySelectorAll(selector).length >= count) {
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__painted = performance.now()), 0));
    }
  }).observe(document, { subtree: true, childList: true });
}

async function paintTime(browser, origin, view, selector, count) {
  const times = [];
  for (let i = 0; i <= RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(mockShellScript({ account: ready(), routes: { ...readyRoutes(), 'local/quiz': { status: 200, body: view }, '/api/telv/quiz/answer': { status: 200, body: { ok: true } } } }));
    await page.addInitScript(watchPaint, { selector, count });
    await page.goto(`${origin}/quiz/${view.id}`);
    const t = await page.waitForFunction(() => window.__painted, null, { timeout: 20_000 }).then((h) => h.jsonValue());
    if (i > 0) times.push(t);
    if (i < RUNS) await context.close();
    else return { times, page, context };
  }
  return { times };
}

// Per pick: the time from the key press until the new state is rendered and laid out (React's commit
// after the discrete event, then style and layout forced), and until the frame after the next paint,
// which also holds the wait for the display's next frame (up to one 16.7 ms frame at 60 Hz).
async function pickLatency(page) {
  return page.evaluate(async (n) => {
    const work = [];
    const toFrame = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    for (let i = 0; i < n; i++) {
      await frame();
      const key = String(1 + (i % 4));
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      await Promise.resolve();
      void document.body.offsetHeight;
      work.push(performance.now() - t0);
      await frame();
      toFrame.push(performance.now() - t0);
    }
    return { work, toFrame };
  }, PICKS);
}

try {
  await fs.access(path.join(distDir, 'index.html'));
} catch {
  console.error('[telv-web-bench] web/dist is missing; run "npm run build" in web/ first');
  process.exit(1);
}

const server = await startServer(distDir);
const { browser, close } = await launchBrowser();
try {
  const mock = (count) => quizView({ id: `mock-${count}`, mode: 'mock', reveal: 'end', count, timerSeconds: 3600 * 4, remainingMs: 3600 * 4 * 1000 });
  const small = await paintTime(browser, server.origin, mock(20), '.rail-grid .cell', 20);
  const large = await paintTime(browser, server.origin, mock(250), '.rail-grid .cell', 250);
  const picks = await pickLatency(large.page);
  await large.context.close();
  await small.context?.close();
  const results = await paintTime(browser, server.origin, finishedView({ id: 'done-250', mode: 'mock', reveal: 'end', count: 250 }), '.review-row', 250);
  await results.context?.close();

  const s = median(small.times);
  const l = median(large.times);
  const r = median(results.times);
  console.log(`== web quiz screens (headless Chromium, median of ${RUNS}; load average ${os.loadavg()[0].toFixed(1)})`);
  console.log(`runner first paint, 20-question mock    ${s.toFixed(1)} ms`);
  console.log(`runner first paint, 250-question mock   ${l.toFixed(1)} ms (${(l / s).toFixed(2)}× the 20-question mock; goal ≤ 1.5×)`);
  console.log(`pick key press to laid-out frame, ${PICKS} picks   p50 ${quantile(picks.work, 0.5).toFixed(1)} ms, p99 ${quantile(picks.work, 0.99).toFixed(1)} ms (goal p99 < 16 ms)`);
  console.log(`pick key press to the next painted frame      p50 ${quantile(picks.toFrame, 0.5).toFixed(1)} ms, p99 ${quantile(picks.toFrame, 0.99).toFixed(1)} ms (includes the wait for vsync)`);
  console.log(`results first paint, 250 rows           ${r.toFixed(1)} ms (${(r / l).toFixed(2)}× the runner's; goal ≤ 2×)`);
} finally {
  await close();
  await server.close();
}
