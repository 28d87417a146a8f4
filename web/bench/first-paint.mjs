// Figures of the built web interface: the first screen's script (the page's own script and what it
// imports before anything renders) beside all the scripts, the whole embedded asset set, and the
// time from navigation to the first paint of the account gate in headless Chromium against a static
// one-line page in the same run (a start after the page last showed the sign-in screen, and one
// that does not know it) (median of 10 runs each, mock shell answering at once, release
// policy). The scripts the gate really fetched before it painted are counted too.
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
  const html = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
  // The page's own script and the scripts it imports statically (preloaded by the page).
  const first = new Set(
    [...html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*rel="modulepreload"[^>]*\shref)="\/?([^"]+\.js)"/g)].map((m) => m[1]),
  );
  const top = (await fs.readdir(distDir, { withFileTypes: true })).filter((e) => e.isFile()).map((e) => e.name);
  const files = [...top, ...assets.map((a) => path.join('assets', a))];
  let raw = 0;
  let compressed = 0;
  const script = { raw: 0, brotli: 0, files: 0 };
  const allScripts = { raw: 0, files: 0 };
  for (const f of files) {
    const bytes = await fs.readFile(path.join(distDir, f));
    const b = brotli(bytes);
    raw += bytes.length;
    compressed += b;
    if (f.endsWith('.js')) {
      allScripts.raw += bytes.length;
      allScripts.files += 1;
    }
    if (first.has(f)) {
      script.raw += bytes.length;
      script.brotli += b;
      script.files += 1;
    }
  }
  return { files: files.length, raw, compressed, script, allScripts };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function firstPaint(root, title, localStorage = { 'telv.intro': '1', 'telv.gate': 'signed_out' }) {
  const server = await startServer(root);
  const { browser, close } = await launchBrowser();
  const init = mockShellScript({ account: { user: null, access: { state: 'signed_out' } }, localStorage });
  const times = [];
  const inserted = [];
  const scriptRun = [];
  const scriptBytes = [];
  // When the gate's title enters the document (before style, layout and paint).
  const watch = () => {
    new MutationObserver((_, obs) => {
      // index.html's copy of the sign-in screen is in the document from the start, shown or not.
      const shown = [...document.querySelectorAll(window.__watchTitle)].some(
        (e) => !e.closest('.first-screen') || document.documentElement.classList.contains('first-signin'),
      );
      if (shown) {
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
      await page.addInitScript((t) => (window.__watchTitle = t), title);
      await page.addInitScript(watch);
      await page.goto(server.origin + '/');
      await page.locator(title).waitFor();
      // The first contentful paint is the gate's: the page paints no text before the account
      // status is known. Motion is reduced so that the entrance does not hide the text.
      const t = await page
        .waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime, null, { timeout: 10_000 })
        .then((h) => h.jsonValue());
      if (i > 0) {
        times.push(t);
        inserted.push(await page.evaluate(() => window.__gateInserted));
        // The page's module script has run (and with it the first render was asked for).
        scriptRun.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventStart));
        scriptBytes.push(
          await page.evaluate(() =>
            performance
              .getEntriesByType('resource')
              .filter((e) => e.name.endsWith('.js') && e.startTime < (window.__gateInserted ?? Infinity))
              .reduce((n, e) => n + e.decodedBodySize, 0),
          ),
        );
      }
      await context.close();
    }
  } finally {
    await close();
    await server.close();
  }
  return { times, inserted, scriptRun, scriptBytes };
}

try {
  await fs.access(path.join(distDir, 'index.html'));
} catch {
  console.error('[telv-web-bench] web/dist is missing; run "npm run build" in web/ first');
  process.exit(1);
}

// 40 % of the single script the page shipped before it was split by screen.
const FIRST_SCRIPT_GOAL = Math.floor(0.4 * 951_219);

const s = await sizes();
console.log('== web bundle');
console.log(`first screen's script (raw)    ${s.script.raw} bytes in ${s.script.files} file(s) (goal <= ${FIRST_SCRIPT_GOAL}: ${(s.script.raw / 951_219 * 100).toFixed(1)} % of 951219)`);
console.log(`first screen's script (brotli) ${s.script.brotli} bytes`);
console.log(`all scripts (raw)              ${s.allScripts.raw} bytes in ${s.allScripts.files} files`);
console.log(`embedded assets: ${s.files} files, ${s.raw} bytes raw, ${s.compressed} bytes brotli`);

// The static page: one line of text, served the same way.
const staticDir = await fs.mkdtemp(path.join(os.tmpdir(), 'telv-static-page-'));
await fs.writeFile(path.join(staticDir, 'index.html'), '<!doctype html><html lang="en"><body><h1 class="focus-title">Telv</h1></body></html>\n');
const bare = await firstPaint(staticDir, '.focus-title');
await fs.rm(staticDir, { recursive: true, force: true });
// A start after the page last showed the sign-in screen (index.html's copy of it paints at once),
// then one that does not know (the page's script paints the gate).
const { times, inserted, scriptRun, scriptBytes } = await firstPaint(distDir, '.focus-title');
const unknown = await firstPaint(distDir, '.focus-title', { 'telv.intro': '1' });
const range = (xs) => `(min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms)`;
console.log(`== web first gate paint (headless Chromium, median of ${RUNS}; load average ${os.loadavg()[0].toFixed(1)})`);
console.log(`first gate paint               ${median(times).toFixed(1)} ms ${range(times)}`);
console.log(`static page paint              ${median(bare.times).toFixed(1)} ms ${range(bare.times)}`);
console.log(`gate against static page       ${(median(times) / median(bare.times)).toFixed(2)}x (goal <= 2x)`);
console.log(`page script run                ${median(scriptRun).toFixed(1)} ms`);
console.log(`gate in the document           ${median(inserted).toFixed(1)} ms`);
console.log(`script fetched before the gate ${median(scriptBytes)} bytes`);
// Where the time goes when the page's script paints the gate: the script has run, the gate is in
// the document, the gate is painted.
console.log(`gate paint, first screen unknown ${median(unknown.times).toFixed(1)} ms ${range(unknown.times)}`);
console.log(`  against static page            ${(median(unknown.times) / median(bare.times)).toFixed(2)}x`);
console.log(`  page script run                ${median(unknown.scriptRun).toFixed(1)} ms`);
console.log(`  gate in the document           ${median(unknown.inserted).toFixed(1)} ms`);
