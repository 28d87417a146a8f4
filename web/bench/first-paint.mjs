// Figures of the built web interface: the script bundle's size (raw and brotli), the whole embedded
// asset set, and the time from navigation to the first paint of the account gate in headless
// Chromium (median of 10 runs, mock shell answering at once, release policy).
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { distDir, launchBrowser } from '../test/browser/harness/browser.mjs';
import { startServer } from '../test/browser/harness/server.mjs';
import { mockShellScript } from '../test/browser/harness/mock-shell.js';

const RUNS = 10;

const brotli = (bytes) =>
  zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;

async function sizes() {
  const assets = await fs.readdir(path.join(distDir, 'assets'));
  const files = ['index.html', ...assets.map((a) => path.join('assets', a))];
  let raw = 0;
  let compressed = 0;
  let script = null;
  for (const f of files) {
    const bytes = await fs.readFile(path.join(distDir, f));
    const b = brotli(bytes);
    raw += bytes.length;
    compressed += b;
    if (/^assets\/index-.*\.js$/.test(f)) script = { raw: bytes.length, brotli: b };
  }
  return { files: files.length, raw, compressed, script };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function firstPaint() {
  const server = await startServer(distDir);
  const { browser, close } = await launchBrowser();
  const init = mockShellScript({ account: { user: null, access: { state: 'signed_out' } }, localStorage: { 'telv.intro': '1' } });
  const times = [];
  const inserted = [];
  // When the gate's title enters the document (before style, layout and paint).
  const watch = () => {
    new MutationObserver((_, obs) => {
      if (document.querySelector('.focus-title')) {
        window.__gateInserted = performance.now();
        obs.disconnect();
      }
    }).observe(document, { subtree: true, childList: true });
  };
  try {
    // One warm-up load so that the figure is the page's, not the browser's start-up.
    for (let i = 0; i <= RUNS; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
      const page = await context.newPage();
      await page.addInitScript(init);
      await page.addInitScript(watch);
      await page.goto(server.origin + '/');
      await page.locator('.focus-title').waitFor();
      // The first contentful paint is the gate's: the page paints no text before the account
      // status is known. Motion is reduced so that the entrance does not hide the text.
      const t = await page
        .waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime, null, { timeout: 10_000 })
        .then((h) => h.jsonValue());
      if (i > 0) {
        times.push(t);
        inserted.push(await page.evaluate(() => window.__gateInserted));
      }
      await context.close();
    }
  } finally {
    await close();
    await server.close();
  }
  return { times, inserted };
}

try {
  await fs.access(path.join(distDir, 'index.html'));
} catch {
  console.error('[telv-web-bench] web/dist is missing; run "npm run build" in web/ first');
  process.exit(1);
}

const s = await sizes();
console.log('== web bundle');
console.log(`script bundle (raw)            ${s.script.raw} bytes (${(s.script.raw / 1048576).toFixed(3)} MiB)`);
console.log(`script bundle (brotli q11)     ${s.script.brotli} bytes`);
console.log(`embedded assets: ${s.files} files, ${s.raw} bytes raw, ${s.compressed} bytes brotli`);
const { times, inserted } = await firstPaint();
console.log(`== web first gate paint (headless Chromium, median of ${RUNS}; load average ${os.loadavg()[0].toFixed(1)})`);
console.log(`first gate paint               ${median(times).toFixed(1)} ms (min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms)`);
console.log(`gate in the document           ${median(inserted).toFixed(1)} ms`);
