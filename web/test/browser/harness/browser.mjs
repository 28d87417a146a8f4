// Debian's Chromium, headless, with no background networking and a fresh profile per launch.
import { chromium } from 'playwright-core';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';
import { mockShellScript } from './mock-shell.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webRoot = path.resolve(here, '../../..');
export const distDir = path.join(webRoot, 'dist');
export const resultsDir = path.join(webRoot, 'test-results');
export const VIEWPORT = { width: 1280, height: 832 };
// The window's minimum size.
export const SMALL_VIEWPORT = { width: 960, height: 640 };

// Playwright gives every launch a fresh temporary profile (its own --user-data-dir) and removes it on
// close; it refuses the flag from outside.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// One served build and one browser for a test file; `open` gives a page with the mock shell that
// records every request and every policy violation.
export async function startSession(root = distDir) {
  const server = await startServer(root);
  const { browser, close } = await launchBrowser();
  const pages = [];
  async function open(urlPath, config = {}, options = {}) {
    // One page at a time: the previous one is done with.
    while (pages.length) await pages.pop().close().catch(() => {});
    const context = await browser.newContext({ viewport: options.viewport ?? VIEWPORT, reducedMotion: options.reducedMotion ?? 'reduce', ...(options.context ?? {}) });
    const page = await context.newPage();
    const log = { requests: [], violations: [], errors: [] };
    page.on('request', (r) => log.requests.push(r.url()));
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) log.violations.push(m.text());
      if (m.type() === 'error') log.errors.push(m.text());
    });
    page.on('pageerror', (e) => log.errors.push(String(e)));
    if (config !== null) await page.addInitScript(mockShellScript(config));
    // Replies that depend on the request: a function of the page run after the mock is in place.
    if (options.init) await page.addInitScript(options.init, options.initArg);
    // A fixed clock (Date, timers) from before the page's first script.
    if (options.clock != null) await page.clock.install({ time: options.clock });
    // Time stands still where a check reads a running timer's text, however slow the machine.
    if (options.clock != null && options.pausedClock) await page.clock.setFixedTime(options.clock);
    await page.goto(server.origin + urlPath);
    pages.push(context);
    return { page, log, context };
  }
  return {
    origin: server.origin,
    open,
    async close() {
      for (const c of pages) await c.close().catch(() => {});
      await close();
      await server.close();
    },
  };
}

// Requests that left the app origin (data: and blob: aside).
export function foreignRequests(log, origin) {
  return log.requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('data:') && !u.startsWith('blob:'));
}

// Every screenshot is taken at the window's default size and at its minimum ("-960" added to the
// name); the page is left at the size it had.
export async function screenshot(page, name) {
  await fs.mkdir(resultsDir, { recursive: true });
  const size = page.viewportSize();
  for (const [viewport, suffix] of [[VIEWPORT, ''], [SMALL_VIEWPORT, '-960']]) {
    await page.setViewportSize(viewport);
    // Fonts are part of what a screenshot checks.
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(resultsDir, `${name}${suffix}.png`) });
  }
  await page.setViewportSize(size);
}

export const sampleUser = { id: 'u-1', email: 'ana.reyes@example.com', name: 'Ana Reyes', provider: 'google' };
export const ready = (user = sampleUser) => ({ user, access: { state: 'ready' } });

// Replies of the local API that a ready account needs to reach the screens.
export function readyRoutes(settings = {}) {
  return {
    'local/first-run': { status: 200, body: { done: true } },
    'local/settings': { status: 200, body: { settings: { theme: 'dark', textScale: 1, displayNameOverride: null, ...settings } } },
    'local/announcements': { status: 200, body: { announcements: [] } },
  };
}
