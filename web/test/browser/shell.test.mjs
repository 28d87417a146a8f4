// The frame by keyboard, at the minimum window size and with long names; the fonts of every script;
// the contrast of small text. Chromium against the built page with the mock shell, whose link
// interception is the real shell's.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SMALL_VIEWPORT, ready, readyRoutes, sampleUser, screenshot, startSession } from './harness/browser.mjs';
import { smallTextContrast } from './harness/contrast.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session.close();
});

const introSeen = { 'telv.intro': '1' };
const focused = (page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
const opened = (page) => page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url));

describe('the theme before the settings are read', () => {
  it('keeps to the theme the window opened in until the settings say otherwise', async () => {
    const home = { 'local/home': { status: 200, body: { setupDone: true, home: { heatmap: [], quote: {} }, settings: {} } } };
    for (const [startTheme, stored, waiting, then] of [
      ['light', 'light', 'light', 'light'],
      ['light', 'dark', 'light', 'dark'],
      [undefined, 'light', 'dark', 'light'],
    ]) {
      const held = await session.open('/', { account: ready(), startTheme, routes: readyRoutes(), commands: { app_call: { deferred: true } } });
      await held.page.waitForFunction(() => window.__mock.pending('app_call') > 0);
      assert.equal(await held.page.locator('.app').getAttribute('class'), `app theme-${waiting}`, `${startTheme} while the settings are read`);
      const { page } = await session.open('/', { account: ready(), startTheme, routes: { ...readyRoutes({ theme: stored }), ...home } });
      await page.waitForSelector(`.app.theme-${then} .sidebar`);
    }
  });
});

describe('side bar with long names at 960 × 640', () => {
  const email = `${'maria.concepcion.delacruz.villanueva'.padEnd(44, 'x')}@example.com`;
  assert.equal(email.length, 56);
  const cases = [
    { name: 'a 56-character e-mail and no display name', user: { ...sampleUser, name: '', email }, override: null },
    { name: 'a long display name', user: sampleUser, override: 'Maria Concepcion Dela Cruz-Villanueva de los Santos' },
  ];
  for (const c of cases) {
    for (const theme of ['light', 'dark']) {
      it(`${c.name}, ${theme} theme: 248 px, an ellipsis, the screen beside it`, async () => {
        // A screen that needs no study data: the frame is what is measured.
        const routes = { ...readyRoutes({ theme, displayNameOverride: c.override }), 'local/history': { status: 200, body: { exam: { id: 'e1' }, page: { sessions: [], next: null, outline: null }, selected: null } } };
        const { page } = await session.open('/review/history', { account: ready(c.user), routes }, { viewport: SMALL_VIEWPORT });
        await page.waitForSelector(`.app.theme-${theme} .sidebar`);
        await page.getByRole('heading', { name: 'Session history' }).waitFor();
        const m = await page.evaluate(() => {
          const side = document.querySelector('.sidebar').getBoundingClientRect();
          const main = document.querySelector('.main').getBoundingClientRect();
          const name = document.querySelector('.account-name');
          return {
            width: side.width,
            besideTop: main.top === side.top,
            besideLeft: main.left >= side.right,
            cut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
            inView: main.top < window.innerHeight / 2,
          };
        });
        assert.deepEqual(m, { width: 248, besideTop: true, besideLeft: true, cut: true, inView: true });
        if (c.override === null) await screenshot(page, `long-email-${theme}`);
      });
    }
  }
});

describe('account menu by keyboard', () => {
  async function openAtButton() {
    const { page, context } = await session.open('/', { account: ready(), routes: readyRoutes() });
    await page.locator('.account-btn').waitFor();
    // Keyboard only: Tab from the start of the page to the menu button.
    for (let i = 0; i < 20 && !(await page.evaluate(() => document.activeElement?.classList.contains('account-btn'))); i++) {
      await page.keyboard.press('Tab');
    }
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('account-btn')));
    return { page, context };
  }
  const menu = (page) => page.getByRole('menu', { name: 'Account' });
  const onButton = (page) => page.evaluate(() => document.activeElement?.classList.contains('account-btn'));

  it('arrows to "Help & support" and Enter: the opener once, the menu closed, focus back on the button', async () => {
    const { page, context } = await openAtButton();
    const popups = [];
    context.on('page', (p) => popups.push(p));
    await page.keyboard.press('Enter');
    await menu(page).waitFor();
    assert.equal(await focused(page), 'Settings');
    for (const expected of ['Exams on this computer', 'AI credits', 'Help & support']) {
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), expected);
    }
    await page.keyboard.press('Enter');
    await menu(page).waitFor({ state: 'detached' });
    assert.ok(await onButton(page));
    await page.waitForTimeout(100);
    const urls = await opened(page);
    assert.equal(urls.length, 1);
    assert.match(urls[0], /^https:\/\/.+\/support$/);
    assert.equal(popups.length, 0);
    assert.equal(new URL(page.url()).pathname, '/');
  });

  it('Home, End and the arrows wrap; ArrowUp on the button opens at the last item', async () => {
    const { page } = await openAtButton();
    await page.keyboard.press('ArrowUp');
    await menu(page).waitFor();
    const steps = [
      [null, 'Sign out'],
      ['ArrowDown', 'Settings'],
      ['ArrowUp', 'Sign out'],
      ['Home', 'Settings'],
      ['End', 'Sign out'],
      ['ArrowUp', 'Help & support'],
    ];
    for (const [key, expected] of steps) {
      if (key) await page.keyboard.press(key);
      assert.equal(await focused(page), expected, `after ${key}`);
    }
  });

  it('Escape from any item closes the menu and returns focus to the button; Tab closes it', async () => {
    const { page } = await openAtButton();
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Enter');
      await menu(page).waitFor();
      for (let k = 0; k < i; k++) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Escape');
      await menu(page).waitFor({ state: 'detached' });
      assert.ok(await onButton(page), `focus back after Escape from item ${i + 1}`);
    }
    await page.keyboard.press('Enter');
    await menu(page).waitFor();
    await page.keyboard.press('Tab');
    await menu(page).waitFor({ state: 'detached' });
  });

  it('a click on "Help & support" opens the page outside and closes the menu', async () => {
    const { page } = await openAtButton();
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Help & support' }).click();
    await menu(page).waitFor({ state: 'detached' });
    await page.waitForTimeout(100);
    assert.equal((await opened(page)).length, 1);
  });

  it('the skip link is the first stop and moves focus to the main area', async () => {
    const { page } = await session.open('/', { account: ready(), routes: readyRoutes() });
    await page.locator('.sidebar').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Skip to main content');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'main');
  });
});

describe('signed out by keyboard', () => {
  it('the intro dots are one tab stop that arrows, Home and End move through', async () => {
    const { page } = await session.open('/', { account: { user: null, access: { state: 'signed_out' } } });
    await page.getByRole('tablist', { name: 'Intro slides' }).waitFor();
    const tabStops = await page.evaluate(() => [...document.querySelectorAll('[role="tab"]')].filter((t) => t.tabIndex === 0).length);
    assert.equal(tabStops, 1);
    await page.getByRole('tab', { name: 'Slide 1 of 3' }).focus();
    const steps = [
      ['ArrowRight', 2],
      ['ArrowRight', 3],
      ['ArrowRight', 1],
      ['ArrowLeft', 3],
      ['Home', 1],
      ['End', 3],
    ];
    for (const [key, n] of steps) {
      await page.keyboard.press(key);
      const state = await page.evaluate(() => ({
        focused: document.activeElement?.getAttribute('aria-label'),
        selected: document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('aria-label'),
      }));
      assert.deepEqual(state, { focused: `Slide ${n} of 3`, selected: `Slide ${n} of 3` }, `after ${key}`);
    }
  });

  it('the sign-in notice closes on Escape wherever focus is', async () => {
    const { page } = await session.open('/', { account: { user: null, access: { state: 'signed_out', reason: 'oauth' } }, localStorage: introSeen });
    const slip = page.locator('.notice-slip');
    await slip.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press('Escape');
    await slip.waitFor({ state: 'detached' });
  });
});

// Which face draws each glyph: every character is wrapped in its own element and Chromium reports
// the platform fonts that drew it (a web font by its family's first word: "Newsreader 16pt" is
// Newsreader at one of its named optical sizes).
async function glyphFaces(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: `${selector} span` });
  const out = [];
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
    out.push({ glyph: outerHTML.replace(/<[^>]+>/g, ''), fonts: fonts.map((f) => (f.isCustomFont ? f.familyName.split(' ')[0] : `${f.familyName} (system)`)) });
  }
  await cdp.detach();
  return out;
}

describe('fonts for every script', () => {
  const lines = ['β-blockers 5 μg/kg', 'Łódź, Hải Phòng'];
  const greek = new Set(['β', 'μ']);
  const places = [
    { where: 'question text', cls: 'q-stem', face: (ch) => (greek.has(ch) ? 'Inter' : 'Newsreader') },
    { where: 'body text', cls: '', face: () => 'Inter' },
  ];
  it('Greek and Vietnamese lines are drawn only with the app’s own faces', async () => {
    const { page } = await session.open('/review/history', { account: ready(), routes: { ...readyRoutes({ theme: 'light' }), 'local/history': { status: 200, body: { exam: { id: 'e1' }, page: { sessions: [], next: null, outline: null }, selected: null } } } });
    await page.getByRole('heading', { name: 'Session history' }).waitFor();
    await page.evaluate(
      ({ lines, places }) => {
        const host = document.querySelector('.main');
        places.forEach((p, i) => {
          for (const line of lines) {
            const el = document.createElement('p');
            el.className = `glyphs-${i} ${p.cls}`;
            for (const ch of line) {
              if (ch.trim() === '') el.append(ch);
              else el.append(Object.assign(document.createElement('span'), { textContent: ch }));
            }
            host.append(el);
          }
        });
      },
      { lines, places: places.map((p) => ({ cls: p.cls })) },
    );
    await page.evaluate(async () => {
      await document.fonts.ready;
      const text = [...document.querySelectorAll('[class^="glyphs-"]')].map((e) => e.textContent).join('');
      await Promise.all(['Inter Variable', 'Newsreader Variable'].map((f) => document.fonts.load(`20px "${f}"`, text)));
    });
    await screenshot(page, 'glyphs');
    for (const [i, p] of places.entries()) {
      const faces = await glyphFaces(page, `.glyphs-${i}`);
      assert.equal(faces.length, lines.join('').replace(/\s/g, '').length);
      for (const { glyph, fonts } of faces) {
        assert.deepEqual(fonts, [p.face(glyph)], `${p.where}: "${glyph}"`);
      }
    }
  });
});

describe('contrast', () => {
  // A toast of each tone is placed in the themed block, where the toast host shows them.
  const addToasts = (page) =>
    page.evaluate(() => {
      const area = document.createElement('div');
      area.className = 'toast-area';
      area.style.bottom = '120px';
      area.innerHTML = '<div class="toast">Saved</div><div class="toast bad" style="margin-top:8px">Couldn’t save that</div>';
      document.querySelector('.app').append(area);
    });
  const screens = [
    ...['light', 'dark'].map((theme) => ({
      name: `app layout with the menu open (${theme})`,
      path: '/',
      config: { account: ready(), routes: readyRoutes({ theme }) },
      show: async (page) => {
        await page.waitForSelector(`.app.theme-${theme} .sidebar`);
        await page.locator('.account-btn').click();
        await page.getByRole('menu').waitFor();
        await addToasts(page);
      },
    })),
    {
      name: 'sign-in screen with a notice',
      path: '/',
      config: { account: { user: null, access: { state: 'signed_out', reason: 'session' } }, localStorage: introSeen },
      show: (page) => page.locator('.notice-slip').waitFor(),
    },
    {
      name: 'intro slides',
      path: '/',
      config: { account: { user: null, access: { state: 'signed_out' } } },
      show: (page) => page.locator('.intro-title').waitFor(),
    },
    {
      name: 'gate screen',
      path: '/',
      config: { account: { user: sampleUser, access: { state: 'update_required', min_version: '1.0.0' } } },
      show: (page) => page.locator('.focus-title').waitFor(),
    },
    {
      name: 'not-found page (light)',
      path: '/no/such/page',
      config: { account: ready(), routes: readyRoutes({ theme: 'light' }) },
      show: (page) => page.getByRole('heading', { name: 'Nothing here.' }).waitFor(),
    },
  ];
  for (const s of screens) {
    it(`every small text reaches 4.5:1: ${s.name}`, async () => {
      for (const viewport of [undefined, SMALL_VIEWPORT]) {
        const { page } = await session.open(s.path, s.config, { viewport });
        await s.show(page);
        const texts = await smallTextContrast(page);
        assert.ok(texts.length > 0, 'small texts were measured');
        assert.deepEqual(texts.filter((t) => t.ratio < 4.5), []);
      }
    });
  }
});

describe('mock shell channels', () => {
  it('plays scripted messages into the channel passed to a command, in order, before the reply', async () => {
    const commands = {
      tutor_turn: {
        result: { ok: true },
        play: [
          { channel: 'events', delayMs: 0, message: { event: 'delta', data: { t: 'a' } } },
          { channel: 'events', delayMs: 30, message: { event: 'delta', data: { t: 'b' } } },
        ],
      },
    };
    const { page } = await session.open('/', { account: ready(), routes: readyRoutes(), commands });
    await page.locator('.sidebar').waitFor();
    const got = await page.evaluate(async () => {
      const seen = [];
      const ch = new window.__TELV__.Channel((m) => seen.push(m));
      const reply = await window.__TELV__.invoke('tutor_turn', { events: ch, body: {} });
      const id = window.__mock.channelOf('tutor_turn');
      window.__mock.send(id, { ok: true });
      return { seen, reply, same: id === ch.id, recorded: window.__mock.calls.at(-1).args.events };
    });
    assert.deepEqual(got, {
      seen: [{ event: 'delta', data: { t: 'a' } }, { event: 'delta', data: { t: 'b' } }, { ok: true }],
      reply: { ok: true },
      same: true,
      recorded: got.recorded,
    });
    assert.match(got.recorded, /^__CHANNEL__:\d+$/);
  });
});
