// Figures of the tutor screen in headless Chromium against the built page and the mock shell:
//  - a 20,000-character reply with Markdown and formulas streamed in 2,000 deltas (each its own task,
//    back to back) until all of it is painted, against rendering the finished reply once, and the
//    longest frame of each;
//  - the night sky: the time of one frame at 1280 × 832 and pixel ratio 1.5 against clearing the
//    canvas alone, and the frames drawn while the window is unfocused or the user types.
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { distDir, launchBrowser, ready, readyRoutes } from '../test/browser/harness/browser.mjs';
import { startServer } from '../test/browser/harness/server.mjs';
import { mockShellScript } from '../test/browser/harness/mock-shell.js';

const RUNS = 5;
const CONV = '3f2a9c1e-8b7d-4e6f-9a0b-1c2d3e4f5a6b';
const END = 'END-OF-REPLY';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// A tutor-like reply: headings, lists, emphasis, inline and display formulas, a table and code.
function reply(chars) {
  const parts = [];
  let i = 0;
  while (parts.join('').length < chars - 40) {
    i += 1;
    parts.push(
      `### Step ${i}: acid–base balance\n\n`,
      `The **Henderson–Hasselbalch** relation gives $pH = pK_a + \\log\\frac{[HCO_3^-]}{0.03 \\cdot PaCO_2}$, so a *falling* bicarbonate lowers the pH.\n\n`,
      `- Respiratory acidosis: $PaCO_2 > 45$ mmHg\n- Metabolic acidosis: $HCO_3^- < 22$ mEq/L\n- Compensation moves the *other* value the same way\n\n`,
      `$$\\Delta PaCO_2 \\approx 1.2 \\times \\Delta HCO_3^-$$\n\n`,
      `| Value | Normal |\n|---|---|\n| pH | 7.35–7.45 |\n| $PaCO_2$ | 35–45 |\n\n`,
      i % 3 === 0 ? '```\nif pH < 7.35 and PaCO2 > 45: respiratory acidosis\n```\n\n' : 'Check the pH first, then the primary change.\n\n',
    );
  }
  const text = parts.join('').slice(0, chars - END.length - 2);
  return `${text}\n\n${END}`;
}

function routes(text, items) {
  const conv = { conversation: { id: CONV, title: 'Acid base', starred: false, modeKey: 'general', contextTokens: 10, maxContextTokens: 100, isContextFull: false }, thread: { items, pending: null, failed: false }, picker: null, balance: 500 };
  return {
    ...readyRoutes(),
    'local/tutor': { status: 200, body: { exam: { id: 'e1' }, modes: [], balance: 500, conversations: [{ id: CONV, title: 'Acid base', starred: false, modeKey: 'general' }] } },
    'local/tutor/conversation': { status: 200, body: conv },
    '/api/telv/tutor/thread': { status: 200, body: { ...conv, thread: { ...conv.thread, items: [{ kind: 'user', id: 'u1', text: 'Explain' }, { kind: 'ai', id: 'a1', text }] } } },
  };
}

// Frame lengths from requestAnimationFrame, recorded while `window.__frames` exists.
function watchFrames() {
  let last = null;
  const loop = (t) => {
    if (window.__frames && last !== null) window.__frames.push(t - last);
    last = t;
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
}

async function streamRun(browser, origin, text) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(mockShellScript({ account: ready(), routes: routes(text, []), commands: { tutor_turn: { deferred: true } } }));
  await page.addInitScript(watchFrames);
  await page.goto(`${origin}/tutor/${CONV}`);
  const box = page.getByLabel('Message Velmira');
  await box.fill('Explain');
  await box.press('Enter');
  await page.waitForFunction(() => window.__mock.pending('tutor_turn') === 1);
  const deltas = [];
  for (let i = 0; i < text.length; i += 10) deltas.push(text.slice(i, i + 10));
  const stream = await page.evaluate(async ({ deltas, end }) => {
    const id = window.__mock.channelOf('tutor_turn');
    const hop = new MessageChannel();
    const next = () => new Promise((r) => {
      hop.port1.onmessage = () => r();
      hop.port2.postMessage(0);
    });
    window.__frames = [];
    const t0 = performance.now();
    for (const t of deltas) {
      window.__mock.send(id, { event: 'delta', data: { t } });
      await next();
    }
    await new Promise((resolve) => {
      const check = () => {
        const live = document.querySelector('.msg-ai.live');
        if (live && live.textContent.includes(end)) requestAnimationFrame(() => setTimeout(resolve, 0));
        else setTimeout(check, 1);
      };
      check();
    });
    const ms = performance.now() - t0;
    const frames = window.__frames;
    window.__frames = null;
    return { ms, longest: Math.max(...frames) };
  }, { deltas, end: END });
  // The turn ends: the finished reply replaces the streamed one, rendered once.
  const once = await page.evaluate(async (end) => {
    window.__frames = [];
    const t0 = performance.now();
    window.__mock.settle('tutor_turn', { result: { ok: true } });
    await new Promise((resolve) => {
      const check = () => {
        const done = [...document.querySelectorAll('.msg-ai:not(.live)')].some((m) => m.textContent.includes(end));
        if (done && !document.querySelector('.msg-ai.live')) requestAnimationFrame(() => setTimeout(resolve, 0));
        else setTimeout(check, 1);
      };
      check();
    });
    const ms = performance.now() - t0;
    const frames = window.__frames;
    window.__frames = null;
    return { ms, longest: Math.max(...frames) };
  }, END);
  await context.close();
  return { stream, once };
}

// Sky: the cost of each animation frame (its rAF callbacks) with the sky, against a canvas of the
// same size that is only cleared; and the frames drawn while unfocused or typing.
function instrumentSky() {
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  window.__draws = 0;
  proto.clearRect = function (...a) {
    if (this.canvas.closest?.('.tutor-sky')) window.__draws += 1;
    return clear.apply(this, a);
  };
  window.__focused = true;
  document.hasFocus = () => window.__focused;
  const raf = window.requestAnimationFrame.bind(window);
  window.__cost = [];
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      const s = performance.now();
      cb(t);
      if (window.__costOn) window.__cost.push(performance.now() - s);
    });
}

async function skyRun(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, deviceScaleFactor: 1.5, reducedMotion: 'no-preference' });
  const page = await context.newPage();
  await page.addInitScript(mockShellScript({ account: ready(), routes: routes('', []) }));
  await page.addInitScript(instrumentSky);
  await page.goto(`${origin}/tutor`);
  await page.locator('.tutor-sky canvas').waitFor();
  const figures = await page.evaluate(async () => {
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const sky = document.querySelector('.tutor-sky canvas');
    await wait(2000);
    // The sky's frames (about 30 a second, one in two rAF callbacks does nothing).
    window.__cost = [];
    window.__costOn = true;
    const d0 = window.__draws;
    await wait(3000);
    window.__costOn = false;
    const draws = window.__draws - d0;
    const skyCost = window.__cost.reduce((a, b) => a + b, 0) / Math.max(1, draws);
    // Unfocused, then typing: no frame is drawn.
    window.__focused = false;
    const u0 = window.__draws;
    await wait(1500);
    const unfocused = window.__draws - u0;
    window.__focused = true;
    const input = document.querySelector('textarea');
    input.focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    const k0 = window.__draws;
    for (let i = 0; i < 5; i++) {
      await wait(300);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    }
    const typing = window.__draws - k0;
    // A canvas of the same size that is only cleared, each frame.
    const c = document.createElement('canvas');
    c.width = sky.width;
    c.height = sky.height;
    const ctx = c.getContext('2d');
    const clearCost = [];
    await new Promise((resolve) => {
      let n = 0;
      const loop = () => {
        const s = performance.now();
        ctx.setTransform(1.5, 0, 0, 1.5, 0, 0);
        ctx.clearRect(0, 0, 1280, 832);
        clearCost.push(performance.now() - s);
        if (++n < 90) requestAnimationFrame(loop);
        else resolve();
      };
      requestAnimationFrame(loop);
    });
    return { skyCost, draws, unfocused, typing, clearCost: clearCost.reduce((a, b) => a + b, 0) / clearCost.length, size: [sky.width, sky.height] };
  });
  await context.close();
  return figures;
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
  const text = reply(20_000);
  const runs = [];
  for (let i = 0; i <= RUNS; i++) {
    const r = await streamRun(browser, server.origin, text);
    if (i > 0) runs.push(r);
  }
  const stream = median(runs.map((r) => r.stream.ms));
  const once = median(runs.map((r) => r.once.ms));
  const streamFrame = median(runs.map((r) => r.stream.longest));
  const onceFrame = median(runs.map((r) => r.once.longest));
  const sky = await skyRun(browser, server.origin);
  console.log(`== web tutor screen (headless Chromium, median of ${RUNS}; load average ${os.loadavg()[0].toFixed(1)})`);
  console.log(`20,000-character reply in 2,000 deltas, first delta to all painted   ${stream.toFixed(1)} ms`);
  console.log(`the finished reply rendered once, to painted                          ${once.toFixed(1)} ms (streaming ${(stream / once).toFixed(2)}× that; goal ≤ 3×)`);
  console.log(`longest frame while streaming   ${streamFrame.toFixed(1)} ms; of the single render ${onceFrame.toFixed(1)} ms (${(streamFrame / onceFrame).toFixed(2)}×; goal ≤ 3×)`);
  console.log(`sky frame at 1280×832, pixel ratio 1.5 (canvas ${sky.size.join('×')})   ${sky.skyCost.toFixed(2)} ms; clearing alone ${sky.clearCost.toFixed(3)} ms; ${sky.draws} frames in 3 s`);
  console.log(`sky frames drawn while unfocused (1.5 s): ${sky.unfocused}; while typing (1.5 s): ${sky.typing} (goal 0 and 0)`);
} finally {
  await close();
  await server.close();
}
