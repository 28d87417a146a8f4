// Figures of the handout reader: open to interactive in headless Chromium against the built page and
// the mock shell, a 500-block handout with 300 formulas and 2,000 highlights against the same handout
// without highlights; and re-attaching 2,000 moved highlight anchors in Node against plain `indexOf`
// searches of their quotes.
import os from 'node:os';
import path from 'node:path';
import fs from 'node:fs/promises';
import { build } from 'esbuild';
import { distDir, launchBrowser, ready, readyRoutes } from '../test/browser/harness/browser.mjs';
import { startServer } from '../test/browser/harness/server.mjs';
import { mockShellScript } from '../test/browser/harness/mock-shell.js';
import { median } from './stats.mjs';

const RUNS = 7;
const BLOCKS = 500;
const FORMULAS = 300;
const MARKS = 2000;
const ms = (x) => `${x.toFixed(1)} ms`;

const words = 'the taxable base grows with income while credits reduce the tax itself and never the base a rule worth marking'.split(' ');
const sentence = (i, n) => Array.from({ length: n }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(' ');

// Paragraphs of about 300 characters; the first 300 hold one formula each.
function makeDoc(insert = '') {
  const blocks = [];
  for (let i = 0; i < BLOCKS; i++) {
    const spans = [{ k: 't', v: `${insert}Block ${i}: ${sentence(i, 24)} ` }];
    if (i < FORMULAS) spans.push({ k: 'math', v: `x_{${i}}^2 + \\frac{a}{b}` });
    spans.push({ k: 't', v: ` ${sentence(i + 1, 24)}.` });
    blocks.push({ id: `b${i}`, type: i % 25 === 0 ? 'heading' : 'para', level: 2, h: `h${i}${insert ? 'x' : ''}`, text: spans });
  }
  return { blocks, hash: 'bench' };
}

function text(block) {
  return block.text.map((s) => (s.k === 'math' ? '\uFFFC' : s.v)).join('');
}

// Four highlights a block on words of its first span, as the native side stores their anchors.
function marks(doc) {
  const out = [];
  for (let m = 0; m < MARKS; m++) {
    const b = doc.blocks[m % BLOCKS];
    const t = text(b);
    const start = 10 + ((m / BLOCKS) | 0) * 40;
    const end = start + 18;
    out.push({
      id: `m${m}`,
      blockId: b.id,
      anchor: { blockId: b.id, blockHash: b.h, path: 'text', start, end, quote: t.slice(start, end), prefix: t.slice(Math.max(0, start - 32), start), suffix: t.slice(end, end + 32) },
      color: m % 4,
      note: m % 5 === 0 ? 'a note' : null,
      createdAt: m,
    });
  }
  return out;
}

function handout(withMarks) {
  const doc = makeDoc();
  return { handout: { id: 'hb', title: 'Bench', kicker: 'Subtopic', subject: { id: 's', name: 'S' }, doc, images: {}, contentVersion: 1, online: false, reading: null, marks: withMarks ? marks(doc) : [], bookmarks: [], textBoxes: [], phoneNotes: [], prev: null, next: null } };
}

// Interactive: the document is laid out and, with highlights, every one is painted.
function watchInteractive(want) {
  const check = () => {
    if (document.querySelectorAll('.ho-doc .ho-block').length < 500) return false;
    if (want > 0) {
      let n = 0;
      for (const name of ['ho-c0', 'ho-c1', 'ho-c2', 'ho-c3']) n += globalThis.CSS?.highlights?.get(name)?.size ?? 0;
      if (n < want) return false;
    }
    return true;
  };
  const tick = () => {
    if (check()) requestAnimationFrame(() => setTimeout(() => (window.__interactive = performance.now()), 0));
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function openTimes(browser, origin, reply, want) {
  const times = [];
  for (let i = 0; i <= RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(mockShellScript({ account: ready(), routes: { ...readyRoutes(), 'local/handout': { status: 200, body: reply } } }));
    await page.addInitScript(watchInteractive, want);
    await page.goto(`${origin}/handouts/hb`);
    const t = await page.waitForFunction(() => window.__interactive, null, { timeout: 120_000 }).then((h) => h.jsonValue());
    if (i > 0) times.push(t);
    await context.close();
  }
  return times;
}

// The document model, bundled for Node from its source.
async function loadModel() {
  const out = path.join(await fs.mkdtemp(path.join(os.tmpdir(), 'telv-bench-')), 'handoutDoc.mjs');
  await build({ entryPoints: [new URL('../src/screens/handouts/handoutDoc.ts', import.meta.url).pathname], bundle: true, format: 'esm', platform: 'node', outfile: out, logLevel: 'error' });
  return import(out);
}

// Medians of `reps` runs of each, taken in turns so that both meet the same load, after as many
// runs to warm the JIT up.
function timePair(f, g, reps) {
  const fs = [];
  const gs = [];
  for (let r = 0; r < 2 * reps; r++) {
    const t0 = performance.now();
    f();
    const t1 = performance.now();
    g();
    const t2 = performance.now();
    if (r >= reps) {
      fs.push(t1 - t0);
      gs.push(t2 - t1);
    }
  }
  return [median(fs), median(gs)];
}

async function reattach() {
  const { DocIndex, readDoc } = await loadModel();
  const stored = marks(makeDoc());
  // A word inserted at the start of every block: every anchor has moved.
  const raw = makeDoc('Now ');
  let sink = 0;
  const [ours, plain] = timePair(
    () => {
      const index = new DocIndex(readDoc(raw));
      for (const m of stored) if (index.reattach(m.anchor).kind === 'moved') sink++;
    },
    () => {
      const texts = new Map(raw.blocks.map((b) => [b.id, text(b)]));
      for (const m of stored) if (texts.get(m.anchor.blockId).indexOf(m.anchor.quote) >= 0) sink++;
    },
    100,
  );
  if (sink === 0) throw new Error('no anchor re-attached');
  return { ours, plain };
}

async function main() {
  const re = await reattach();
  if (process.argv.includes('--reattach-only')) {
    console.log(`reader re-attach, ${MARKS} moved anchors: ${ms(re.ours)}; plain indexOf of their quotes: ${ms(re.plain)} (median of 100)`);
    return;
  }
  console.log(`reader re-attach, ${MARKS} moved anchors: ${ms(re.ours)}; plain indexOf of their quotes: ${ms(re.plain)} (median of 100)`);
  console.log(`reader re-attach ratio: ${(re.ours / re.plain).toFixed(2)}x (goal: within 3x)`);
  const server = await startServer(distDir);
  const { browser, close } = await launchBrowser();
  try {
    const bare = median(await openTimes(browser, server.origin, handout(false), 0));
    const marked = median(await openTimes(browser, server.origin, handout(true), MARKS));
    console.log(`reader open to interactive, ${BLOCKS} blocks with ${FORMULAS} formulas: ${ms(bare)}; with ${MARKS} highlights: ${ms(marked)} (median of ${RUNS})`);
    console.log(`reader highlights' share of opening: +${((100 * (marked - bare)) / bare).toFixed(0)}% (goal: under 50%)`);
  } finally {
    await close();
    await server.close();
  }
}

await main();
