// Figures of the library in headless Chromium against the built page and the mock shell: the first
// paint of a library of 2,000 tests in 200 nested folders against a 20-test one, the key-press-to-
// list latency of the search field on both, and the page's share of a picture upload (shrinking
// and encoding a 4000 × 3000 photo) against decoding the photo alone.
import fs from 'node:fs/promises';
import path from 'node:path';
import { distDir, launchBrowser, ready, readyRoutes } from '../test/browser/harness/browser.mjs';
import { startServer } from '../test/browser/harness/server.mjs';
import { mockShellScript } from '../test/browser/harness/mock-shell.js';
import { folder, installLibraryRoutes, libDeck, library, libTest, NOW } from '../test/browser/harness/library.mjs';
import { median, quantile } from './stats.mjs';

// The photo of the picture benchmarks, drawn in the page.
const PHOTO = (await fs.readFile(new URL('./photo.js', import.meta.url), 'utf8')).replace(/^\/\/.*\n/gm, '').trim().replace(/^async function drawPhoto/, 'async function');
const RUNS = 7;
const KEYS = 480;
const PHOTOS = 5;
const DAY = 86_400_000;

const ms = (x) => `${x.toFixed(1)} ms`;

// `roots` root folders, each the top of a chain `depth` deep; `items` tests spread over the folders,
// one in ten unfiled (half of those this week).
function fixture(items, roots, depth) {
  const folders = [];
  for (let r = 0; r < roots; r++) {
    for (let d = 0; d < depth; d++) folders.push(folder(`f${r}-${d}`, 'test', `Unit ${r + 1}.${d + 1}`, d === 0 ? null : `f${r}-${d - 1}`));
  }
  const subjects = ['Fundamentals of Nursing', 'Community Health Nursing', 'Maternal and Child Health', 'Medical-Surgical Nursing', 'General'];
  const tests = Array.from({ length: items }, (_, i) => {
    const unfiled = i % 10 === 0;
    return libTest(`t${i}`, {
      title: `${['Vital signs', 'Pharmacology', 'Asepsis', 'Cardiac', 'Renal'][i % 5]} drill ${i + 1}`,
      subjectName: subjects[i % subjects.length],
      topicName: ['Pulse', 'Dosage', 'Sterile field', 'ECG', 'Fluids'][i % 5],
      folderId: unfiled || folders.length === 0 ? null : folders[i % folders.length].id,
      createdAt: NOW - (unfiled && i % 20 === 0 ? 2 : 30 + (i % 300)) * DAY,
      attemptCount: i % 3,
      bestCorrect: i % 3 ? 7 : null,
      questionCount: 10,
      pointsPossible: 10,
    });
  });
  return library({ tests, folders });
}

function watchPaint() {
  new MutationObserver((_, obs) => {
    if (document.querySelector('.library .lib-list .lib-group')) {
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__painted = performance.now()), 0));
    }
  }).observe(document, { subtree: true, childList: true });
}

async function newPage(browser, origin, lib) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(mockShellScript({ account: ready(), routes: readyRoutes() }));
  await page.addInitScript(installLibraryRoutes, lib);
  await page.addInitScript(watchPaint);
  await page.clock.install({ time: NOW });
  await page.goto(`${origin}/library?shelf=tests`);
  return { context, page };
}

async function paintTimes(browser, origin, lib) {
  const times = [];
  for (let i = 0; i <= RUNS; i++) {
    const { context, page } = await newPage(browser, origin, lib);
    const t = await page.waitForFunction(() => window.__painted, null, { timeout: 60_000 }).then((h) => h.jsonValue());
    if (i > 0) times.push(t);
    await context.close();
  }
  return times;
}

// Per key press: the time from the input event until the list it filters is rendered and laid out.
async function searchLatency(browser, origin, lib) {
  const { context, page } = await newPage(browser, origin, lib);
  await page.waitForFunction(() => window.__painted, null, { timeout: 60_000 });
  const times = await page.evaluate(async (n) => {
    const field = document.querySelector('.lib-search-field');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const words = ['drill 1', 'cardiac', 'renal 19', 'pulse', 'zz'];
    const out = [];
    let typed = '';
    let w = 0;
    for (let i = 0; i < n; i++) {
      const word = words[w % words.length];
      typed = typed.length < word.length ? word.slice(0, typed.length + 1) : '';
      if (typed === '') w += 1;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const t0 = performance.now();
      setValue.call(field, typed);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await Promise.resolve();
      void document.body.offsetHeight;
      out.push(performance.now() - t0);
    }
    return out;
  }, KEYS);
  await context.close();
  return times;
}

// A 4000 × 3000 photo-like JPEG (noise over a gradient), uploaded through the card editor: the
// page's share ("telv-picture-encode") against decoding the same file alone.
async function pictureTimes(browser, origin) {
  const lib = library({ decks: [libDeck('d1', { cardCount: 0 })] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(mockShellScript({ account: ready(), routes: { ...readyRoutes(), '/api/telv/library/image': { status: 200, body: { path: 'd1/p.webp', sha256: 'a'.repeat(64) } } } }));
  await page.addInitScript(installLibraryRoutes, lib);
  await page.goto(`${origin}/library?shelf=decks&sel=d1`);
  await page.getByRole('button', { name: 'Add card' }).click();
  const bytes = await page.evaluate(`(${PHOTO})(4000, 3000)`);
  const out = await page.evaluate(async (runs) => {
    const photo = window.__photo;
    const input = document.querySelector('input[aria-label="Front picture file"]');
    const decode = [];
    const encode = [];
    for (let i = 0; i <= runs; i++) {
      const t0 = performance.now();
      const bmp = await createImageBitmap(photo);
      const t = performance.now() - t0;
      bmp.close();
      const before = performance.getEntriesByName('telv-picture-encode').length;
      const dt = new DataTransfer();
      dt.items.add(photo);
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      while (performance.getEntriesByName('telv-picture-encode').length === before) await new Promise((r) => setTimeout(r, 5));
      if (i > 0) {
        decode.push(t);
        encode.push(performance.getEntriesByName('telv-picture-encode').at(-1).duration);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return { decode, encode };
  }, PHOTOS);
  await context.close();
  return { ...out, bytes };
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
  const big = fixture(2000, 20, 10);
  const small = fixture(20, 2, 1);
  const paintBig = median(await paintTimes(browser, server.origin, big));
  const paintSmall = median(await paintTimes(browser, server.origin, small));
  console.log(`library first paint, 2,000 tests in 200 folders: ${ms(paintBig)} (median of ${RUNS})`);
  console.log(`library first paint, 20 tests: ${ms(paintSmall)} (median of ${RUNS})`);
  console.log(`library first paint ratio: ${(paintBig / paintSmall).toFixed(2)}x (goal: within 2x)`);
  const searchBig = await searchLatency(browser, server.origin, big);
  const searchSmall = await searchLatency(browser, server.origin, small);
  console.log(`library search key to list, 2,000 tests: p50 ${ms(median(searchBig))}, p99 ${ms(quantile(searchBig, 0.99))} (${KEYS} keys)`);
  console.log(`library search key to list, 20 tests: p50 ${ms(median(searchSmall))}, p99 ${ms(quantile(searchSmall, 0.99))} (${KEYS} keys)`);
  console.log(`library search p99 ratio: ${(quantile(searchBig, 0.99) / quantile(searchSmall, 0.99)).toFixed(2)}x (goal: within 2x)`);
  const pic = await pictureTimes(browser, server.origin);
  console.log(`picture upload, 4000x3000 JPEG of ${(pic.bytes / 1e6).toFixed(1)} MB: shrink and encode ${ms(median(pic.encode))}, decode alone ${ms(median(pic.decode))} (median of ${PHOTOS})`);
  console.log(`picture upload ratio (Chromium): ${(median(pic.encode) / median(pic.decode)).toFixed(2)}x (goal: within 3x)`);
} finally {
  await close();
  await server.close();
}
