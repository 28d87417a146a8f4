// The tutor screens in Chromium against the mock shell, whose `tutor_turn` plays scripted channel
// messages as the native side streams them.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, bodiesOf, fail, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();
const CONV = '3f2a9c1e-8b7d-4e6f-9a0b-1c2d3e4f5a6b';
const OTHER = '9d8c7b6a-5f4e-4d3c-8b2a-1a0b9c8d7e6f';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

function home(over = {}) {
  return {
    exam: { id: 'e1' },
    examId: 'e1',
    modes: [
      { key: 'general', label: 'General', description: 'Ask anything.', icon: 'auto_awesome' },
      { key: 'guided', label: 'Guided Path', description: 'Topic by topic.', icon: 'route' },
    ],
    balance: 120,
    conversations: [
      { id: CONV, title: 'Acid base', starred: true, modeKey: 'general' },
      { id: OTHER, title: 'Vital signs', starred: false, modeKey: 'guided' },
    ],
    ...over,
  };
}

function conv(items = [], over = {}, thread = {}) {
  return {
    conversation: { id: CONV, title: 'Acid base', starred: true, modeKey: 'general', contextTokens: 10, maxContextTokens: 100, isContextFull: false, handoutHelp: false, questionHelp: false, ...over },
    thread: { items, pending: null, failed: false, ...thread },
    picker: null,
    balance: 120,
  };
}

const user = (id, text) => ({ kind: 'user', id, text, attachments: [] });
const ai = (id, text) => ({ kind: 'ai', id, text });
const step = (delayMs, event, data) => ({ channel: 'events', delayMs, message: { event, data } });

function open(path, { routes = {}, commands = {}, ...options } = {}) {
  const all = {
    'local/tutor': ok(home()),
    'local/tutor/conversation': ok(conv([user('u0', 'Earlier'), ai('a0', 'Earlier reply')])),
    '/api/telv/tutor/thread': ok(conv([user('u0', 'Earlier'), ai('a0', 'Earlier reply')])),
    '/api/telv/tutor/op': ok({ ok: true }),
    ...routes,
  };
  return session.open(path, studyConfig(all, { config: { commands } }), options);
}

const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

async function send(page, text) {
  const box = page.getByLabel('Message Velmira');
  await box.fill(text);
  await box.press('Enter');
}

describe('tutor turns', () => {
  it('a first message: the address follows the new conversation at once, the route once the turn ends', async () => {
    const tutor_turn = {
      result: { ok: true },
      play: [step(20, 'conversation', { id: CONV }), step(20, 'delta', { t: 'Hello ' }), step(1500, 'delta', { t: 'there' })],
    };
    const routes = { '/api/telv/tutor/thread': ok(conv([user('u1', 'Hi'), ai('a1', 'Hello there')])) };
    const { page } = await open('/tutor', { routes, commands: { tutor_turn } });
    await page.getByText('How can I help you study').waitFor();
    await send(page, '  Hi  ');
    await page.waitForFunction((id) => location.pathname === `/tutor/${id}`, CONV);
    assert.equal(await page.getByRole('button', { name: 'Stop' }).count(), 1);
    assert.deepEqual((await calls(page, 'tutor_turn'))[0].body, { action: 'send', text: 'Hi', attachments: [], mode: 'general', exam: 'e1' });
    await page.getByRole('button', { name: 'Stop' }).waitFor({ state: 'detached' });
    await page.locator('.tutor-name', { hasText: 'Acid base' }).waitFor();
    assert.equal(await page.getByPlaceholder('Reply to Velmira').count(), 1);
    assert.deepEqual(await bodiesOf(page, '/api/telv/tutor/thread'), [{ id: CONV, exam: 'e1' }]);
  });

  it('a "hop" shows the stored part as a message and streams on below it', async () => {
    const tutor_turn = {
      result: { ok: true },
      play: [step(20, 'delta', { t: 'Part one' }), step(150, 'hop'), step(100, 'delta', { t: 'Part two' }), step(30_000, 'delta', { t: '.' })],
    };
    const routes = {
      'local/tutor/conversation': ok(conv([])),
      '/api/telv/tutor/thread': ok(conv([user('u1', 'Q'), ai('a1', 'Part one')])),
    };
    const { page } = await open(`/tutor/${CONV}`, { routes, commands: { tutor_turn } });
    await send(page, 'Q');
    await page.locator('.msg-ai.live', { hasText: 'Part two' }).waitFor();
    assert.deepEqual(await page.locator('.msg-ai:not(.live) .tutor-reply').allTextContents(), ['Part one']);
    assert.equal(await page.locator('.msg-ai.live').textContent(), 'Part two');
    assert.equal(await page.locator('.msg-user').count(), 1);
    await page.evaluate(() => window.__mock.stopPlays('tutor_turn'));
  });

  it('Stop cancels: later messages change nothing and the thread is read at once and 900 ms later', async () => {
    const tutor_turn = { result: { ok: true }, play: [step(20, 'delta', { t: 'Partial' }), step(30_000, 'delta', { t: ' more' })] };
    const { page } = await open(`/tutor/${CONV}`, { commands: { tutor_turn } });
    await send(page, 'Explain');
    await page.locator('.msg-ai.live', { hasText: 'Partial' }).waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    const reads = () => page.evaluate(() => window.__mock.calls.filter((c) => c.args?.path === '/api/telv/tutor/thread').map((c) => c.at));
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.args?.path === '/api/telv/tutor/thread'));
    await page.evaluate(() => window.__mock.send(window.__mock.channelOf('tutor_turn'), { event: 'delta', data: { t: 'LATE' } }));
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.args?.path === '/api/telv/tutor/thread').length === 2);
    const [first, second] = await reads();
    const gap = second - first;
    assert.ok(gap >= 850 && gap < 3000, `second read ${gap} ms after the first`);
    assert.equal((await calls(page, 'tutor_cancel')).length, 1);
    assert.equal(await page.getByText('LATE').count(), 0);
    await page.getByPlaceholder('Reply to Velmira').waitFor();
  });

  it('an "error" event shows its text as a toast', async () => {
    const tutor_turn = { result: { ok: true }, play: [step(20, 'error', { code: 'context_full' })] };
    const { page } = await open(`/tutor/${CONV}`, { commands: { tutor_turn } });
    await send(page, 'More');
    await page.locator('.toast.bad', { hasText: 'This chat is full — start a new conversation to continue.' }).waitFor();
  });

  it('a waiting question card hides the composer; Skip brings it back and sends nothing', async () => {
    const card = { kind: 'ask_user', id: 'q1', text: 'One question first.', toolCallId: 'tc1', prompt: { header: 'Check', question: 'Which topic?', mode: 'single', options: [{ id: 'o1', label: 'Acids', description: '' }], placeholder: '' } };
    const routes = { 'local/tutor/conversation': ok(conv([card], {}, { pending: { toolCallId: 'tc1', name: 'ask_user' } })) };
    const { page } = await open(`/tutor/${CONV}`, { routes });
    await page.getByRole('region', { name: 'Check' }).waitFor();
    assert.equal(await page.getByLabel('Message Velmira').count(), 0);
    const before = (await calls(page, 'app_call')).length;
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.getByLabel('Message Velmira').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Check' }).count(), 0);
    assert.equal((await calls(page, 'app_call')).length, before);
    assert.equal((await calls(page, 'tutor_turn')).length, 0);
  });

  it('a mermaid block is code while streaming and one drawn image after, never asked twice', async () => {
    const code = '```mermaid\ngraph TD; A-->B\n```';
    const tutor_turn = { result: { ok: true }, play: [step(20, 'delta', { t: `Look:\n${code.slice(0, 20)}` }), step(20, 'delta', { t: `${code.slice(20)}\n` }), step(30_000, 'delta', { t: '.' })] };
    const after = ok(conv([user('u1', 'Draw'), ai('a1', `Look:\n${code}\n`), ai('a2', `Again:\n${code}\n`)]));
    const routes = { 'local/tutor/conversation': ok(conv([])), '/api/telv/tutor/thread': after, '/api/telv/tutor/diagram': ok({ src: PNG }) };
    const { page } = await open(`/tutor/${CONV}`, { routes, commands: { tutor_turn } });
    await send(page, 'Draw');
    await page.locator('.msg-ai.live pre code', { hasText: 'graph TD; A-->B' }).waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/tutor/diagram'), []);
    // The finished reply is stored: every read of the conversation has it from now on.
    await page.evaluate((r) => window.__mock.setRoute('local/tutor/conversation', r), after);
    await page.evaluate(() => window.__mock.stopPlays('tutor_turn'));
    await page.getByRole('img', { name: 'Diagram' }).nth(1).waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/tutor/diagram'), [{ code: 'graph TD; A-->B' }]);
  });

  it('a conversation address without a UUID is not found; "offline" has the tutor’s own words', async () => {
    const a = await open('/tutor/not-a-uuid');
    await a.page.getByRole('heading', { name: 'Nothing here.' }).waitFor();
    const b = await open('/tutor', { routes: { 'local/tutor': fail(503, 'offline') } });
    await b.page.getByText('Velmira answers online. Connect to the internet and try again — your study here works offline.').waitFor();
  });
});

describe('composer and panel', () => {
  const file = (name, mimeType = '') => ({ name, mimeType, buffer: Buffer.from([137, 80, 78, 71]) });
  const attachment = { result: { status: 200, body: { id: 'att-1', balance: 99 } } };

  it('at most three images; no image beside a PDF', async () => {
    const { page } = await open('/tutor', { commands: { tutor_attachment: attachment } });
    await page.locator('input[data-picker="image"]').setInputFiles([file('a.png', 'image/png'), file('b.png', 'image/png'), file('c.png', 'image/png'), file('d.png', 'image/png')]);
    await page.locator('.attach-chip[data-state="ready"]').nth(2).waitFor();
    assert.equal((await calls(page, 'tutor_attachment')).length, 3);
    await page.getByRole('button', { name: 'Attach file' }).click();
    assert.ok(await page.getByRole('menuitem', { name: /^Image/ }).isDisabled());
    assert.ok(await page.getByRole('menuitem', { name: /^PDF document/ }).isDisabled());

    const p = await open('/tutor', { commands: { tutor_attachment: attachment } });
    await p.page.locator('input[data-picker="pdf"]').setInputFiles([file('notes.pdf', 'application/pdf')]);
    await p.page.locator('.attach-chip[data-state="ready"]').waitFor();
    await p.page.getByRole('button', { name: 'Attach file' }).click();
    assert.ok(await p.page.getByRole('menuitem', { name: /^Image/ }).isDisabled());
  });

  it('a typeless .HEIC goes as image/heic; a .gif is refused', async () => {
    const { page } = await open('/tutor', { commands: { tutor_attachment: attachment } });
    await page.locator('input[data-picker="image"]').setInputFiles([file('x.HEIC', 'application/octet-stream'), file('y.gif', 'image/gif')]);
    await page.locator('.toast.bad', { hasText: 'Use a PDF, or a JPG, PNG, WebP or HEIC image.' }).waitFor();
    const sent = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'tutor_attachment').map((c) => c.headers));
    assert.deepEqual(sent, [{ 'x-kind': 'image', 'x-name': 'x.HEIC', 'x-type': 'image/heic' }]);
  });

  it('nothing sends while a chip reads', async () => {
    const { page } = await open('/tutor', { commands: { tutor_attachment: { deferred: true } } });
    await page.locator('input[data-picker="pdf"]').setInputFiles([file('notes.pdf', 'application/pdf')]);
    await page.getByRole('status', { name: 'Reading' }).waitFor();
    await page.getByLabel('Message Velmira').fill('Read this');
    assert.ok(await page.getByRole('button', { name: 'Send' }).isDisabled());
    await page.evaluate(() => window.__mock.settle('tutor_attachment', { result: { status: 200, body: { id: 'att-9' } } }));
    await page.locator('.attach-chip[data-state="ready"]').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Send' }).isEnabled());
  });

  it('the ring turns gold at 0.75 and red at 0.9, and draws no arc while empty; ten credits are low', async () => {
    for (const [used, tone] of [
      [0, 'muted'],
      [74, 'muted'],
      [75, 'gold'],
      [90, 'red'],
    ]) {
      const { page } = await open(`/tutor/${CONV}`, { routes: { 'local/tutor/conversation': ok(conv([ai('a', 'x')], { contextTokens: used })), 'local/tutor': ok(home({ balance: 10 })) } });
      const ring = page.locator('.ring-btn');
      await ring.waitFor();
      assert.equal(await ring.getAttribute('data-tone'), tone);
      assert.equal(await ring.getAttribute('aria-label'), `Chat length, ${used} percent used. Show details`);
      assert.equal(await page.locator('.ring-btn .ring-arc').count(), used > 0 ? 1 : 0);
      assert.equal(await page.locator('.credits-badge.low').count(), 1);
    }
  });

  it('a rename to spaces or to the same title sends nothing', async () => {
    const { page } = await open(`/tutor/${CONV}`);
    for (const title of ['   ', 'Vital signs']) {
      await page.getByRole('button', { name: 'More for Vital signs' }).click();
      await page.getByRole('menuitem', { name: 'Rename' }).click();
      await page.getByLabel('Conversation name').fill(title);
      await page.getByLabel('Conversation name').press('Enter');
      await page.getByRole('button', { name: 'More for Vital signs' }).waitFor();
    }
    assert.deepEqual(await bodiesOf(page, '/api/telv/tutor/op'), []);
  });

  it('deleting the conversation on screen leads to a new chat', async () => {
    const { page } = await open(`/tutor/${CONV}`);
    await page.getByRole('button', { name: 'More for Acid base' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('alertdialog', { name: 'Delete this chat?' }).getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => location.pathname === '/tutor');
    await page.locator('.toast', { hasText: 'Chat deleted.' }).waitFor();
    assert.deepEqual(await bodiesOf(page, '/api/telv/tutor/op'), [{ op: 'delete', ids: [CONV] }]);
  });

  it('a search matching only starred chats shows no Recents', async () => {
    const { page } = await open('/tutor');
    await page.getByRole('button', { name: 'Search chats' }).click();
    await page.getByRole('textbox', { name: 'Search chats' }).fill('ACID');
    await page.getByRole('heading', { name: 'Starred' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Recents' }).count(), 0);
    await page.getByRole('textbox', { name: 'Search chats' }).fill('zzz');
    await page.getByText('No chats match “zzz”.').waitFor();
  });
});

describe('sky', () => {
  it('with reduced motion every run draws the same still frame', async () => {
    const frame = async () => {
      const { page } = await open('/tutor', { reducedMotion: 'reduce' });
      await page.locator('.tutor-sky canvas').waitFor();
      return page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const c = document.querySelector('.tutor-sky canvas');
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 3; i < px.length; i += 4) if (px[i] > 0) lit++;
        return { url: c.toDataURL(), lit };
      });
    };
    const a = await frame();
    const b = await frame();
    assert.ok(a.lit > 500, `${a.lit} lit pixels`);
    assert.equal(a.url, b.url);
  });
});

describe('ask and credits', () => {
  const question = {
    where: 'Practice · Vital signs',
    stem: 'Which pulse site is checked first?',
    stemImages: [],
    type: 'single',
    selectCount: null,
    labelStyle: 'letter',
    options: [
      { id: 'o1', text: 'Carotid', images: [], isCorrect: true },
      { id: 'o2', text: 'Radial', images: [], isCorrect: false },
    ],
    picks: ['o2'],
    explanation: 'The **carotid** is central.',
    explanationImages: [],
  };
  const askPath = `/ask/${CONV}?from=quiz&src=quiz-1&i=3`;

  it('a question conversation opens beside its question, the options marked', async () => {
    const routes = { 'local/tutor/conversation': ok(conv([ai('a', 'No worries — let’s untangle this one.')], { questionHelp: true })), 'local/ask/question': ok({ back: '/quiz/quiz-1', question }) };
    const { page } = await open(askPath, { routes });
    const pane = page.getByRole('complementary', { name: 'The question' });
    await pane.getByText('Which pulse site is checked first?').waitFor();
    assert.deepEqual(await pane.locator('.opt').evaluateAll((els) => els.map((e) => e.className)), ['opt opt-correct', 'opt opt-wrong']);
    assert.equal(await page.getByRole('link', { name: 'Back to question' }).getAttribute('href'), '/quiz/quiz-1');
    assert.deepEqual(await bodiesOf(page, 'local/ask/question'), [{ from: 'quiz', src: 'quiz-1', i: '3' }]);
    await page.getByRole('region', { name: 'Velmira' }).getByLabel('Message Velmira').waitFor();
  });

  it('falls back to the plain conversation when it is not about a question or its question cannot be read', async () => {
    const cases = [
      { 'local/tutor/conversation': ok(conv([], { questionHelp: false })), 'local/ask/question': ok({ back: '/', question }) },
      { 'local/tutor/conversation': ok(conv([], { questionHelp: true })), 'local/ask/question': fail(500, 'failed') },
    ];
    for (const routes of cases) {
      const { page } = await open(askPath, { routes });
      await page.waitForFunction((id) => location.pathname === `/tutor/${id}` && location.search === '', CONV);
      await page.getByRole('complementary', { name: 'Conversations' }).waitFor();
    }
  });

  it('a question that cannot be shown leaves a working chat beside its sentence', async () => {
    const routes = { 'local/tutor/conversation': ok(conv([], { questionHelp: true })), 'local/ask/question': ok({ back: '/', question: null }) };
    const { page } = await open(askPath, { routes });
    await page.getByText('This question can’t be shown right now. Velmira still has it, so you can keep asking.').waitFor();
    await page.getByLabel('Message Velmira').waitFor();
  });

  it('credits offline: a dash, the online sentence and a retry', async () => {
    const { page } = await open('/credits', { routes: { 'local/credits': fail(503, 'offline') } });
    await page.getByText("Your balance shows when you're online.").waitFor();
    assert.equal(await page.locator('.credits-number').textContent(), '—');
    await page.evaluate(() => window.__mock.setRoute('local/credits', { status: 200, body: { balance: 12500 } }));
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.locator('.credits-number', { hasText: '12,500' }).waitFor();
    await page.getByText('Shared with your phone — spend them anywhere.').waitFor();
  });
});
