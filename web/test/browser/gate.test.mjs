// The account gate and the app frame in Chromium, against the built page under the release policy,
// with the mock shell standing in for the native side.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { distDir, foreignRequests, ready, readyRoutes, sampleUser, screenshot, startSession } from './harness/browser.mjs';

let session;
const opened = [];
before(async () => {
  session = await startSession();
});
after(async () => {
  // Every page of this file stayed inside the app origin and broke no policy.
  for (const { log } of opened) {
    assert.deepEqual(foreignRequests(log, session.origin), []);
    assert.deepEqual(log.violations, []);
    assert.deepEqual(log.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  }
  await session.close();
});

async function open(path, config, options) {
  const o = await session.open(path, config, options);
  opened.push(o);
  return o;
}

const introSeen = { 'telv.intro': '1' };

const gateCases = [
  {
    name: 'signing-in',
    access: { state: 'signing_in' },
    chapter: ['SIGN IN', 'IN YOUR BROWSER'],
    title: 'Finish signing in in your browser.',
    emphasis: 'in your browser.',
    lede: "We opened your browser to Apple or Google. Once you've signed in there, you'll come right back here.",
    status: 'Waiting for you to finish signing in…',
    actions: ['Cancel'],
  },
  {
    name: 'paused',
    access: { state: 'paused' },
    chapter: ['MAINTENANCE'],
    title: 'Back shortly.',
    emphasis: 'shortly.',
    lede: "Cloud sync is under maintenance for a few minutes, so this computer can't be set up yet. Your progress is safe, and the app on your phone keeps working offline. Try again soon.",
    actions: ['Try again', 'Sign out'],
  },
  {
    name: 'update-required',
    access: { state: 'update_required', min_version: '0.3.1' },
    chapter: ['UPDATE', 'NEW VERSION'],
    title: 'Time for an update.',
    emphasis: 'update.',
    lede: "This version of the desktop app is too old to sync. Update to version 0.3.1 or later — everything you've studied stays.",
    actions: ['Update now', 'Download from the website'],
  },
  {
    name: 'update-required-empty',
    access: { state: 'update_required', min_version: '' },
    chapter: ['UPDATE', 'NEW VERSION'],
    title: 'Time for an update.',
    emphasis: 'update.',
    lede: "This version of the desktop app is too old to sync. Update to version the latest or later — everything you've studied stays.",
    actions: ['Update now', 'Download from the website'],
  },
  {
    name: 'keychain',
    access: { state: 'error', code: 'keychain_unavailable' },
    chapter: ['KEYCHAIN', 'LOCKED'],
    title: "We couldn't open your keychain.",
    emphasis: 'your keychain.',
    lede: "The app keeps its keys in your computer's keychain, and it didn't answer. Unlock it (or allow access if asked), then try again. Nothing on this computer was removed.",
    actions: ['Try again'],
  },
  {
    name: 'error',
    access: { state: 'error', code: 'backend_failed' },
    chapter: ['SOMETHING WENT WRONG', 'SIGN-IN'],
    title: "That didn't go through.",
    emphasis: 'go through.',
    lede: "We couldn't finish setting up this computer. Check your connection and try again.",
    actions: ['Try again', 'Sign out'],
  },
];

describe('gate screens', () => {
  for (const c of gateCases) {
    it(`shows the ${c.name} screen`, async () => {
      const user = c.access.state === 'signing_in' ? null : sampleUser;
      const { page } = await open('/', { account: { user, access: c.access }, localStorage: introSeen });
      const h1 = page.locator('h1.focus-title');
      await h1.waitFor();
      assert.equal((await h1.textContent()).replace(/\s+/g, ' ').trim(), c.title);
      assert.equal(await h1.locator('em').textContent(), c.emphasis);
      assert.equal(await page.locator('.focus-lede').textContent(), c.lede);
      const chapter = await page.locator('.focus-chapter span:not(.focus-chapter-rule)').allTextContents();
      assert.deepEqual(chapter, c.chapter);
      const actions = await page.locator('.focus-actions').locator('button, a').allTextContents();
      assert.deepEqual(actions, c.actions);
      if (c.status) assert.equal(await page.getByRole('status').textContent(), c.status);
      // The gate is dark whatever the theme.
      assert.ok(await page.locator('.focus-page.theme-dark').count());
      await screenshot(page, `gate-${c.name}`);
    });
  }

  it('the download link opens the website outside the app', async () => {
    const { page } = await open('/', { account: { user: sampleUser, access: { state: 'update_required', min_version: '1.0.0' } } });
    const link = page.getByRole('link', { name: 'Download from the website' });
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.match(await link.getAttribute('href'), /^https:\/\/.+\/download$/);
  });

  it('the keychain retry calls keychain_retry and a ready result shows the route', async () => {
    const { page } = await open('/analytics', {
      account: { user: sampleUser, access: { state: 'error', code: 'keychain_unavailable' } },
      commands: { keychain_retry: { result: ready(), account: true } },
      routes: { ...readyRoutes(), 'local/analytics': { status: 200, body: { exam: null } } },
    });
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('heading', { name: 'Your study, in figures.' }).waitFor();
    const cmds = await page.evaluate(() => window.__mock.calls.map((c) => c.cmd));
    assert.ok(cmds.includes('keychain_retry'));
    assert.ok(!cmds.includes('account_retry'));
  });

  it('a retry that keeps failing leaves the button usable', async () => {
    const { page } = await open('/', {
      account: { user: sampleUser, access: { state: 'paused' } },
      commands: { account_retry: { reject: 'offline' } },
      latencyMs: 400,
    });
    const btn = page.locator('.focus-actions .btn');
    await btn.click();
    assert.ok(await btn.isDisabled());
    assert.equal(await btn.textContent(), 'Checking…');
    await page.waitForFunction(() => document.querySelector('.focus-actions .btn')?.textContent === 'Try again');
    assert.ok(await btn.isEnabled());
  });

  it('signing in waits for the browser and can be cancelled', async () => {
    const { page } = await open('/', { account: { user: null, access: { state: 'signed_out' } }, localStorage: introSeen });
    await page.getByRole('button', { name: /Continue with Google/ }).click();
    await page.getByText('Waiting for you to finish signing in…').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Sign-in cancelled').waitFor();
    const calls = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd.startsWith('account_')));
    assert.deepEqual(
      calls.map((c) => [c.cmd, c.args]),
      [
        ['account_status', undefined],
        ['account_sign_in', { provider: 'google' }],
        ['account_cancel_sign_in', undefined],
      ],
    );
  });

  it('offline without a user shows nothing', async () => {
    const { page } = await open('/', { account: { user: null, access: { state: 'offline' } }, routes: readyRoutes() });
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'account_status'));
    await page.waitForTimeout(200);
    assert.equal((await page.locator('.app').innerText()).trim(), '');
  });
});

describe('signed out', () => {
  it('intro slides step through to the sign-in screen and are not shown again', async () => {
    const { page } = await open('/', { account: { user: null, access: { state: 'signed_out' } } });
    await page.getByRole('tablist', { name: 'Intro slides' }).waitFor();
    assert.equal(await page.locator('.intro-title').textContent(), 'Pass with quiet confidence.');
    assert.equal(await page.getByRole('tab', { name: 'Slide 1 of 3' }).getAttribute('aria-selected'), 'true');
    await screenshot(page, 'intro-1');
    await page.getByRole('button', { name: 'Next slide' }).click();
    await page.getByRole('button', { name: 'Next slide' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Slide 3 of 3' }).getAttribute('aria-selected'), 'true');
    await page.getByRole('button', { name: 'Continue to sign in' }).click();
    await page.getByRole('button', { name: /Continue with Apple/ }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('telv.intro')), '1');
    await page.reload();
    await page.getByRole('button', { name: /Continue with Apple/ }).waitFor();
    assert.equal(await page.locator('.intro').count(), 0);
  });

  it('the sign-in screen offers both providers and the legal links', async () => {
    const { page } = await open('/', { account: { user: null, access: { state: 'signed_out' } }, localStorage: introSeen });
    const h1 = page.locator('h1.focus-title');
    await h1.waitFor();
    assert.equal((await h1.innerText()).replace(/\s+/g, ' ').trim(), 'Begin your quiet study.');
    assert.equal(await page.locator('.focus-lede').textContent(), 'Sign in with the account you use in the TELV app.');
    const legal = page.getByRole('navigation', { name: 'Legal' }).getByRole('link');
    assert.deepEqual(await legal.allTextContents(), ['TERMS', 'PRIVACY', 'HELP']);
    for (const l of await legal.all()) assert.equal(await l.getAttribute('target'), '_blank');
    await screenshot(page, 'sign-in');
    await page.getByRole('button', { name: /Continue with Apple/ }).click();
    const args = await page.evaluate(() => window.__mock.calls.find((c) => c.cmd === 'account_sign_in').args);
    assert.deepEqual(args, { provider: 'apple' });
  });

  const reasonCases = [
    { reason: 'oauth', role: 'alert', title: "Sign-in didn't finish", body: 'Try again with Apple or Google.' },
    { reason: 'start', role: 'alert', title: "Couldn't start sign-in", body: 'Check your connection, then try again.' },
    { reason: 'session', role: 'status', title: 'Your session ended', body: 'Sign in again to pick up where you left off.' },
    { reason: 'cancelled', role: 'status', title: 'Sign-in cancelled', body: "Choose Apple or Google whenever you're ready." },
    { reason: 'signed_out', role: 'status', title: 'Signed out', body: "Sign in again whenever you're ready." },
  ];
  for (const c of reasonCases) {
    it(`explains the sign-out reason "${c.reason}"`, async () => {
      const { page } = await open('/?error=x&ended=1&keep=1', {
        account: { user: null, access: { state: 'signed_out', reason: c.reason } },
        localStorage: introSeen,
      });
      const slip = page.locator('.notice-slip');
      await slip.waitFor();
      assert.equal(await slip.getAttribute('role'), c.role);
      assert.equal(await slip.locator('strong').textContent(), c.title);
      assert.equal(await slip.locator('.notice-slip-text span').textContent(), c.body);
      // The sign-in result parameters leave the address; others stay.
      assert.equal(new URL(page.url()).search, '?keep=1');
      if (c.reason === 'oauth') await screenshot(page, 'sign-in-notice');
      await page.keyboard.press('Escape');
      await slip.waitFor({ state: 'detached' });
    });
  }

  // index.html's copy of the sign-in screen: shown at once after a start that last showed the
  // sign-in screen, while the status is still unknown, then taken over by the page's script.
  const signedOut = { user: null, access: { state: 'signed_out' } };
  const heldStatus = { account_status: { deferred: true } };
  const markup = (page, selector) =>
    page.evaluate((sel) => {
      const copy = document.querySelector(sel).cloneNode(true);
      for (const b of copy.querySelectorAll('[data-provider]')) b.removeAttribute('data-provider');
      return copy.outerHTML.replace(/>\s+</g, '><');
    }, selector);

  it('after a start that showed it, the copy is the sign-in screen the script renders', async () => {
    const { page } = await open('/', { account: signedOut, localStorage: introSeen });
    await page.locator('.signin .provider-btn').first().waitFor();
    const rendered = await markup(page, '.focus-page.signin');
    assert.equal(await page.evaluate(() => localStorage.getItem('telv.gate')), 'signed_out');
    const { page: next } = await open('/', { account: signedOut, commands: heldStatus, localStorage: { ...introSeen, 'telv.gate': 'signed_out' } });
    await next.locator('.first-screen .focus-title').waitFor();
    assert.equal(await markup(next, '.first-screen .focus-page.signin'), rendered);
    await screenshot(next, 'first-screen');
  });

  it("keeps what the user did on the copy: a provider chosen and the button in focus", async () => {
    const cases = [
      { name: 'Google by keyboard', press: 'google', status: signedOut, want: [{ provider: 'google' }] },
      { name: 'Apple, then focus on Google', press: 'apple', focusAfter: 'google', status: signedOut, want: [{ provider: 'apple' }] },
      { name: 'focus alone', focusAfter: 'apple', status: signedOut, want: [], focus: 'Continue with Apple' },
      { name: 'a ready account', press: 'google', status: { user: sampleUser, access: { state: 'ready' } }, want: [] },
    ];
    for (const c of cases) {
      const { page } = await open('/', { account: signedOut, commands: heldStatus, routes: readyRoutes(), localStorage: { ...introSeen, 'telv.gate': 'signed_out' } });
      await page.locator('.first-screen .focus-title').waitFor();
      if (c.press) {
        await page.locator(`.first-screen [data-provider="${c.press}"]`).focus();
        await page.keyboard.press('Enter');
      }
      if (c.focusAfter) await page.locator(`.first-screen [data-provider="${c.focusAfter}"]`).focus();
      // Nothing is asked of the shell before the script knows the status.
      assert.equal(await page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'account_sign_in').length), 0, c.name);
      await page.waitForFunction(() => window.__mock.pending('account_status') > 0);
      await page.evaluate((status) => window.__mock.settle('account_status', { result: status }), c.status);
      await page.locator('.first-screen').waitFor({ state: 'detached' });
      const signIns = () => page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'account_sign_in').map((x) => x.args));
      if (c.want.length) await page.getByText('Waiting for you to finish signing in…').waitFor();
      assert.deepEqual(await signIns(), c.want, c.name);
      if (c.focus) assert.equal(await page.evaluate(() => document.activeElement?.querySelector('.provider-title')?.textContent), c.focus, c.name);
      // The next start shows the copy only where this one ended on the sign-in screen.
      const last = c.want.length || c.status.access.state === 'ready' ? '' : 'signed_out';
      await page.waitForFunction((want) => localStorage.getItem('telv.gate') === want, last);
    }
  });

  it('is not shown where the page did not last show the sign-in screen', async () => {
    for (const storage of [introSeen, { 'telv.gate': 'signed_out' }, { ...introSeen, 'telv.gate': '' }]) {
      const { page } = await open('/', { account: signedOut, commands: heldStatus, localStorage: storage });
      await page.waitForFunction(() => window.__mock.pending('account_status') > 0);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('first-signin')), false, JSON.stringify(storage));
      assert.equal(await page.locator('.focus-title:visible').count(), 0, JSON.stringify(storage));
    }
  });

  it('a deep link opened signed out shows the route once the account is ready', async () => {
    const { page } = await open('/quiz/abc', { account: { user: null, access: { state: 'signed_out' } }, routes: readyRoutes() });
    await page.getByRole('tablist', { name: 'Intro slides' }).waitFor();
    assert.equal(await page.locator('.quiz-page').count(), 0);
    await page.evaluate(() => window.__mock.emit('account-status', { user: { id: 'u-1', email: 'a@b.c', name: 'A', provider: 'apple' }, access: { state: 'ready' } }));
    // The quiz screen reads its attempt (the mock has none: the retry card shows).
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === 'local/quiz' && c.args.body.id === 'abc'));
    await page.getByText('We couldn’t open this on your computer just now.').waitFor();
    assert.equal(new URL(page.url()).pathname, '/quiz/abc');
    // The quiz is a focused screen: no side bar.
    assert.equal(await page.locator('.sidebar').count(), 0);
  });

  const nextCases = [
    { next: '%2Fquiz%2F1', lands: '/quiz/1' },
    { next: '%2Freview%2Fhistory%3Fid%3D7', lands: '/review/history?id=7' },
    { next: '%2F%2Fevil.example%2Fx', lands: '/' },
    { next: 'https%3A%2F%2Fevil.example', lands: '/' },
    { next: 'javascript%3Aalert(1)', lands: '/' },
    { next: '%2Fauth%2Fcallback', lands: '/' },
    { next: '%2Fa%2F..%2Fauth%2Fx', lands: '/' },
    { next: '%2F%5Cevil.example', lands: '/' },
  ];
  for (const c of nextCases) {
    it(`"/sign-in?next=${c.next}" lands on ${c.lands}`, async () => {
      const { page } = await open(`/sign-in?next=${c.next}`, { account: ready(), routes: readyRoutes() });
      await page.waitForFunction(() => location.pathname !== '/sign-in');
      const u = new URL(page.url());
      assert.equal(u.origin, session.origin);
      assert.equal(u.pathname + u.search, c.lands);
      // Replaced, not pushed: the history holds the tab's blank start page and this one.
      assert.equal(await page.evaluate(() => history.length), 2);
    });
  }
});

describe('app layout', () => {
  for (const theme of ['light', 'dark']) {
    it(`lays out the side bar and main area in the ${theme} theme`, async () => {
      const routes = { ...readyRoutes({ theme }), 'local/history': { status: 200, body: { exam: { id: 'e1' }, page: { sessions: [], next: null, outline: null }, selected: null } } };
      const { page } = await open('/review/history', { account: ready(), routes });
      await page.getByRole('heading', { name: 'Session history' }).waitFor();
      await page.waitForSelector(`.app.theme-${theme}`);
      const nav = page.getByRole('navigation', { name: 'Main' });
      assert.deepEqual(await nav.getByRole('link').allTextContents(), ['Home', 'Study', 'Tutor', 'Analytics']);
      assert.equal(await nav.locator('[aria-current="page"]').textContent(), 'Study');
      assert.equal(await page.locator('.account-name').textContent(), 'Ana Reyes');
      assert.equal(await page.locator('.account-provider').textContent(), 'Signed in with Google');
      assert.equal(await page.locator('.avatar').textContent(), 'A');
      await screenshot(page, `app-layout-${theme}`);
      await page.locator('.account-btn').click();
      const menu = page.getByRole('menu', { name: 'Account' });
      assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim()), [
        'Settings',
        'Exams on this computer',
        'AI credits',
        'Help & support',
        'Sign out',
      ]);
      await screenshot(page, `app-menu-${theme}`);
      await page.locator('.main').click({ position: { x: 600, y: 500 } });
      await menu.waitFor({ state: 'detached' });
    });
  }

  it('the account menu signs out to the sign-in screen with its notice', async () => {
    const { page } = await open('/', { account: ready(), routes: readyRoutes(), localStorage: introSeen });
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await page.getByText('Signed out', { exact: true }).waitFor();
  });

  it('an unknown path shows the not-found page inside the layout', async () => {
    const { page } = await open('/no/such/page', { account: ready(), routes: readyRoutes() });
    await page.getByRole('heading', { name: 'Nothing here.' }).waitFor();
    assert.equal(await page.getByText("That page doesn't exist in the desktop app.").count(), 1);
    assert.equal(await page.locator('.sidebar').count(), 1);
    await screenshot(page, 'not-found');
    await page.getByRole('link', { name: 'Back to Home' }).click();
    await page.waitForURL(session.origin + '/');
  });

  it('offline with a user shows the screens under the offline notice', async () => {
    const { page } = await open('/', { account: { user: sampleUser, access: { state: 'offline' } }, routes: readyRoutes() });
    const notice = page.locator('.offline-notice');
    await notice.waitFor();
    assert.equal(await notice.getAttribute('role'), 'status');
    assert.equal(await notice.textContent(), "You're offline. Study on — your progress syncs when you're back.");
  });

  const settingsCases = [
    { settings: { theme: 'light', textScale: 1.2 }, theme: 'light', scale: '1.2' },
    { settings: { theme: 'system', textScale: 2 }, theme: 'dark', scale: '1' },
    { settings: { theme: 'dark', textScale: 0.85 }, theme: 'dark', scale: '0.85' },
  ];
  for (const c of settingsCases) {
    it(`settings ${JSON.stringify(c.settings)} give theme ${c.theme} and scale ${c.scale}`, async () => {
      const { page } = await open('/', { account: ready(), routes: readyRoutes(c.settings) });
      await page.waitForSelector(`.app.theme-${c.theme} .sidebar`);
      await page.waitForFunction((s) => document.querySelector('.app').style.getPropertyValue('--text-scale') === s, c.scale);
    });
  }

  it('a first run not yet done keeps the screens away', async () => {
    const routes = { ...readyRoutes(), 'local/first-run': { status: 200, body: { done: false } } };
    const { page } = await open('/', { account: ready(), routes });
    await page.getByText('FIRST TIME HERE').waitFor();
    assert.equal(await page.locator('.sidebar').count(), 0);
  });

  it('a failed first-run read shows the screens', async () => {
    const routes = { ...readyRoutes(), 'local/first-run': { status: 500, body: { error: 'failed' } } };
    const { page } = await open('/', { account: ready(), routes });
    await page.locator('.sidebar').waitFor();
  });

  it('a finished sync that changed data reads the screens again; one that changed nothing does not', async () => {
    const { page } = await open('/', { account: ready(), routes: readyRoutes({ theme: 'dark' }) });
    await page.locator('.sidebar').waitFor();
    await page.waitForFunction(() => window.__mock.listening('sync-status') === 1);
    const settingsReads = () => page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'app_call' && c.args.path === 'local/settings').length);
    const before = await settingsReads();
    await page.evaluate(() => {
      window.__mock.setRoute('local/settings', { status: 200, body: { settings: { theme: 'light' } } });
      window.__mock.emit('sync-status', { running: false, changed: false });
      window.__mock.emit('sync-status', { running: true, changed: true });
    });
    await page.waitForTimeout(250);
    assert.equal(await settingsReads(), before);
    await page.evaluate(() => window.__mock.emit('sync-status', { running: false, changed: true }));
    await page.waitForSelector('.app.theme-light .sidebar');
    assert.equal(await settingsReads(), before + 1);
  });

  it('another user signing in reads everything again and shows nothing of the first', async () => {
    const { page, log } = await open('/', { account: ready(), routes: readyRoutes({ theme: 'light', displayNameOverride: 'Ana R.' }), localStorage: introSeen });
    await page.waitForSelector('.app.theme-light .sidebar');
    assert.equal(await page.locator('.account-name').textContent(), 'Ana R.');
    await page.waitForFunction(() => window.__mock.listening('account-status') > 0);
    await page.evaluate(() => {
      window.__mock.setRoute('local/settings', { status: 200, body: { settings: { theme: 'dark', displayNameOverride: null } } });
      window.__mock.emit('account-status', { user: null, access: { state: 'signed_out', reason: 'signed_out' } });
    });
    await page.getByRole('button', { name: /Continue with Apple/ }).waitFor();
    // Every name the side bar shows from here on is recorded, from the first render of the new user.
    await page.evaluate(() => {
      const seen = [];
      new MutationObserver(() => {
        const n = document.querySelector('.account-name');
        if (n) seen.push(n.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      window.__seen = seen;
      window.__mock.emit('account-status', { user: { id: 'u-2', email: 'ben@example.com', name: 'Ben Santos', provider: 'apple' }, access: { state: 'ready' } });
    });
    await page.waitForSelector('.app.theme-dark .sidebar');
    assert.equal(await page.locator('.account-name').textContent(), 'Ben Santos');
    const namesSeen = await page.evaluate(() => window.__seen);
    assert.ok(namesSeen.length > 0 && namesSeen.every((n) => n === 'Ben Santos'), `names shown: ${namesSeen}`);
    const firstRunReads = await page.evaluate(() => window.__mock.calls.filter((c) => c.args?.path === 'local/first-run').length);
    assert.equal(firstRunReads, 2);
    assert.deepEqual(log.errors, []);
  });

  it('the switch-exam address lands on the study hub, also when the switch fails', async () => {
    for (const reply of [{ status: 200, body: { ok: true } }, { status: 500, body: { error: 'failed' } }]) {
      const routes = { ...readyRoutes(), 'local/active-exam': reply };
      const { page } = await open('/study/exam/e-42', { account: ready(), routes });
      await page.waitForURL(session.origin + '/study');
      const call = await page.evaluate(() => window.__mock.calls.find((c) => c.args?.path === 'local/active-exam'));
      assert.deepEqual(call.args.body, { exam: 'e-42' });
      assert.equal(await page.evaluate(() => history.length), 2);
    }
  });
});

describe('outside the shell', () => {
  it('the browser preview runs on sample data', async () => {
    const { page } = await open('/?access=ready', null);
    await page.locator('.sidebar').waitFor();
    assert.equal(await page.locator('.account-name').textContent(), 'Ana Reyes');
  });

  it('the preview can show the gate', async () => {
    const { page } = await open('/?access=paused', null);
    await page.getByText('Back shortly.').waitFor();
  });
});

describe("the signed-out page's style sheet", () => {
  // Adds the given sheets to the page and names every computed property of every element (and of its
  // ::before and ::after where they are drawn) under the page's root that they changed.
  async function changedBy(page, hrefs) {
    return page.evaluate(async (sheets) => {
      const snapshot = () =>
        [...document.querySelectorAll('#root *')].flatMap((el, i) =>
          [null, '::before', '::after'].flatMap((pseudo) => {
            const cs = getComputedStyle(el, pseudo);
            if (pseudo && cs.content === 'none') return [];
            const props = new Map();
            for (let k = 0; k < cs.length; k++) props.set(cs[k], cs.getPropertyValue(cs[k]));
            return [{ el: `${i} ${el.tagName.toLowerCase()}.${el.className?.baseVal ?? el.className}${pseudo ?? ''}`, props }];
          }),
        );
      const before = snapshot();
      for (const href of sheets) {
        const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href });
        const loaded = new Promise((resolve, reject) => {
          link.onload = resolve;
          link.onerror = reject;
        });
        document.head.append(link);
        await loaded;
      }
      const after = snapshot();
      if (before.length < 10 || after.length !== before.length) return [`${before.length} elements before, ${after.length} after`];
      return after.flatMap((e, i) =>
        [...e.props].filter(([k, v]) => before[i].props.get(k) !== v).map(([k, v]) => `${e.el} ${k}: ${before[i].props.get(k)} -> ${v}`),
      );
    }, hrefs);
  }

  const screens = [
    // One of each kind of action row; the other gate screens are the same page with other words.
    ...gateCases.filter((c) => ['signing-in', 'update-required', 'error'].includes(c.name)).map((c) => ({ name: c.name, config: { account: { user: c.access.state === 'signing_in' ? null : sampleUser, access: c.access }, localStorage: introSeen }, ready: 'h1.focus-title' })),
    { name: 'sign-in with a notice', config: { account: { user: null, access: { state: 'signed_out', reason: 'oauth' } }, localStorage: introSeen }, ready: 'h1.focus-title' },
    { name: 'intro', config: { account: { user: null, access: { state: 'signed_out' } } }, ready: '.intro-title' },
  ];

  // The signed-in screens' sheets load with the signed-in gate, after the page's own one. Each gate
  // screen must compute the same with them as without, which is how it looked when every screen's
  // rules were part of the page's one sheet: no rule the gate paints with lives only in them.
  it('is all the gate screens paint with: the signed-in sheets change nothing on them', async () => {
    const html = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
    const own = [...html.matchAll(/rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
    assert.equal(own.length, 1);
    const signedIn = (await fs.readdir(path.join(distDir, 'assets')))
      .filter((f) => f.endsWith('.css') && !own.includes(`assets/${f}`) && !/katex/i.test(f))
      .map((f) => `/assets/${f}`);
    assert.ok(signedIn.length > 0);
    for (const s of screens) {
      const { page, log } = await open('/', s.config);
      await page.locator(s.ready).waitFor();
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(log.requests.filter((r) => r.endsWith('.css')).map((r) => new URL(r).pathname), [`/${own[0]}`], s.name);
      const changed = await changedBy(page, signedIn);
      assert.deepEqual(changed, [], s.name);
    }
  });

  it('a signed-in screen has the signed-in sheets after the page\'s own, and KaTeX\'s after both', async () => {
    const { page } = await open('/review/history', { account: ready(), routes: readyRoutes() });
    await page.locator('.sidebar').waitFor();
    await page.waitForFunction(() => [...document.styleSheets].some((s) => /katex/i.test(s.href ?? '')));
    const sheets = await page.evaluate(() => [...document.styleSheets].map((s) => new URL(s.href).pathname));
    const html = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
    const own = html.match(/rel="stylesheet"[^>]*href="([^"]+)"/)[1];
    assert.equal(sheets[0], own);
    assert.ok(sheets.length >= 3, sheets.join(' '));
    assert.match(sheets.at(-1), /katex/i);
  });
});
