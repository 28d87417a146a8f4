import { describe, expect, it, vi } from 'vitest';
import { acceptedFile, dispatchTutorEvent, runTutorTurn, uploadTutorAttachment, type TutorTurnHandlers } from '../../src/client/tutor';
import { pageNavigation } from '../../src/client/navigation';
import { fillFraction, readConversationView, readThreadItem, readTutorHome, ringTone, toolLabel } from '../../src/screens/tutor/tutorModel';
import { filterConversations, renamedTitle } from '../../src/screens/tutor/TutorConversations';
import { canSend } from '../../src/screens/tutor/TutorComposer';
import { splitBlocks } from '../../src/screens/tutor/TutorThread';
import { installBridge } from './bridge';

function recorder() {
  const seen: unknown[][] = [];
  const h: Required<TutorTurnHandlers> = {
    conversation: (id) => seen.push(['conversation', id]),
    delta: (t) => seen.push(['delta', t]),
    tool: (tool, status) => seen.push(['tool', tool, status]),
    progress: (m) => seen.push(['progress', m]),
    usage: (u) => seen.push(['usage', u]),
    hop: () => seen.push(['hop']),
    error: (c) => seen.push(['error', c]),
  };
  return { seen, h };
}

describe('tutor events', () => {
  it('reads each event and drops what is malformed', () => {
    const cases: [unknown, unknown[] | null][] = [
      [{ event: 'conversation', data: { id: 'c1' } }, ['conversation', 'c1']],
      [{ event: 'conversation', data: { id: 7 } }, null],
      [{ event: 'delta', data: { t: 'Hi' } }, ['delta', 'Hi']],
      [{ event: 'delta', data: { t: null } }, null],
      [{ event: 'tool', data: { tool: 'web_search', status: 'started' } }, ['tool', 'web_search', 'started']],
      [{ event: 'tool', data: { status: 'started' } }, null],
      [{ event: 'progress', data: { message: 5 } }, ['progress', '']],
      [{ event: 'usage', data: { balance: Number.NaN, contextTokens: 10, maxContextTokens: '20', full: 'no' } }, ['usage', { contextTokens: 10 }]],
      [{ event: 'usage', data: { balance: 9, full: true } }, ['usage', { balance: 9, full: true }]],
      [{ event: 'hop' }, ['hop']],
      [{ event: 'error', data: {} }, ['error', 'failed']],
      [{ event: 'error', data: { code: 'insufficient_credits' } }, ['error', 'insufficient_credits']],
      [{ event: 'unknown', data: {} }, null],
      [{ data: { t: 'x' } }, null],
      ['delta', null],
      [null, null],
      [[1, 2], null],
    ];
    for (const [message, want] of cases) {
      const { seen, h } = recorder();
      expect(() => dispatchTutorEvent(message, h)).not.toThrow();
      expect(seen, JSON.stringify(message)).toEqual(want ? [want] : []);
    }
  });
});

describe('runTutorTurn', () => {
  it('outside the shell it answers "unavailable"', async () => {
    const { h } = recorder();
    expect(await runTutorTurn({}, h, new AbortController().signal)).toEqual({ ok: false, error: 'unavailable', status: 0 });
  });

  it('forwards the channel’s events and returns the closing object', async () => {
    const { seen, h } = recorder();
    const bridge = installBridge({
      tutor_turn: (a) => {
        const ch = a!.events as { onmessage: (m: unknown) => void };
        ch.onmessage({ event: 'conversation', data: { id: 'c1' } });
        ch.onmessage({ event: 'delta', data: { t: 'Hello' } });
        return { ok: false, error: 'insufficient_credits', status: 403 };
      },
    });
    const end = await runTutorTurn({ action: 'send', text: 'x' }, h, new AbortController().signal);
    expect(end).toEqual({ ok: false, error: 'insufficient_credits', status: 403 });
    expect(seen).toEqual([
      ['conversation', 'c1'],
      ['delta', 'Hello'],
    ]);
    expect(bridge.invoke.mock.calls[0][1]).toMatchObject({ body: { action: 'send', text: 'x' } });
  });

  it('a cancelled turn sends tutor_cancel, drops later messages and counts as ended well', async () => {
    const { seen, h } = recorder();
    let channel: { onmessage: (m: unknown) => void } | null = null;
    let finish: (v: unknown) => void = () => {};
    const bridge = installBridge({
      tutor_turn: (a) => {
        channel = a!.events as typeof channel;
        return new Promise((r) => (finish = r));
      },
      tutor_cancel: () => {
        throw 'not allowed';
      },
    });
    const ctrl = new AbortController();
    const turn = runTutorTurn({}, h, ctrl.signal);
    await vi.waitFor(() => expect(channel).not.toBeNull());
    channel!.onmessage({ event: 'delta', data: { t: 'before' } });
    ctrl.abort();
    channel!.onmessage({ event: 'delta', data: { t: 'after' } });
    finish({ ok: false, error: 'offline', status: 0 });
    expect(await turn).toEqual({ ok: true });
    expect(seen).toEqual([['delta', 'before']]);
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(['tutor_turn', 'tutor_cancel']);
  });

  it('a rejected call is "failed"; "signed_out" loads the sign-in page', async () => {
    const load = vi.spyOn(pageNavigation, 'load').mockImplementation(() => {});
    const { h } = recorder();
    installBridge({
      tutor_turn: () => {
        throw 'broken';
      },
    });
    expect(await runTutorTurn({}, h, new AbortController().signal)).toEqual({ ok: false, error: 'failed', status: 0 });
    expect(load).not.toHaveBeenCalled();
    installBridge({ tutor_turn: () => ({ ok: false, error: 'signed_out', status: 401 }) });
    window.history.replaceState(null, '', '/tutor/abc');
    expect(await runTutorTurn({}, h, new AbortController().signal)).toMatchObject({ error: 'signed_out' });
    expect(load).toHaveBeenCalledWith('/sign-in?next=%2Ftutor%2Fabc');
  });
});

describe('attachments', () => {
  it('accepts images and PDFs by type, else by the name’s extension', () => {
    const cases: [string, string, { kind: string; type: string } | null][] = [
      ['x.HEIC', '', { kind: 'image', type: 'image/heic' }],
      ['photo.jpg', '', { kind: 'image', type: 'image/jpeg' }],
      ['scan', 'image/png', { kind: 'image', type: 'image/png' }],
      ['notes.PDF', '', { kind: 'pdf', type: 'application/pdf' }],
      ['file', 'application/pdf', { kind: 'pdf', type: 'application/pdf' }],
      ['x.gif', 'image/gif', null],
      ['x.gif', '', null],
      ['archive.heic.zip', '', null],
      ['noext', '', null],
    ];
    for (const [name, type, want] of cases) expect(acceptedFile(name, type), `${name} ${type}`).toEqual(want);
  });

  it('uploads the raw bytes with the kind, the cut and encoded name and the type', async () => {
    const bridge = installBridge({ tutor_attachment: () => JSON.stringify({ status: 200, body: { id: 'att-1', balance: 42 } }) });
    const name = `${'é'.repeat(119)}+😀 tail`;
    const r = await uploadTutorAttachment('image', name, 'image/heic', new Blob([new Uint8Array([1, 2, 3])]));
    expect(r).toEqual({ ok: true, id: 'att-1', balance: 42 });
    const [cmd, bytes, options] = bridge.invoke.mock.calls[0] as unknown as [string, Uint8Array, { headers: Record<string, string> }];
    expect(cmd).toBe('tutor_attachment');
    expect(Array.from(bytes)).toEqual([1, 2, 3]);
    expect(options.headers['x-kind']).toBe('image');
    expect(options.headers['x-type']).toBe('image/heic');
    expect(decodeURIComponent(options.headers['x-name'])).toBe(`${'é'.repeat(119)}+`);
  });

  it('a refusal or a reply without an id fails with the backend’s code', async () => {
    const cases: [unknown, unknown][] = [
      [{ status: 402, body: { error: 'insufficient_credits' } }, { ok: false, error: 'insufficient_credits' }],
      [{ status: 200, body: { balance: 3 } }, { ok: false, error: 'failed' }],
      [{ status: 200, body: { id: 'a', balance: 'many' } }, { ok: true, id: 'a' }],
      ['not json', { ok: false, error: 'failed' }],
      [null, { ok: false, error: 'failed' }],
    ];
    for (const [reply, want] of cases) {
      installBridge({ tutor_attachment: () => reply });
      expect(await uploadTutorAttachment('pdf', 'a.pdf', 'application/pdf', new Blob(['x']))).toEqual(want);
    }
  });
});

describe('tutor screen data', () => {
  it('reads thread items of every kind and drops the unusable ones', () => {
    const cases: [unknown, string | null][] = [
      [{ kind: 'user', id: 'u', text: 'hi', attachments: [{ kind: 'pdf', filename: 'a.pdf' }, 'junk'] }, 'user'],
      [{ kind: 'ai', id: 'a', text: 3 }, 'ai'],
      [{ kind: 'ask_user', id: 'q', toolCallId: 't', prompt: { mode: 'weird', options: [{ id: 'o', label: 5 }, null] } }, 'ask_user'],
      [{ kind: 'choose_topic', id: 'c', answer: { topicName: 'Acids' } }, 'choose_topic'],
      [{ kind: 'run_quiz', id: 'r', answer: { score: 'x', total: Infinity } }, 'run_quiz'],
      [{ kind: 'record_progress', id: 'p', masteryScore: Number.NaN }, 'record_progress'],
      [{ kind: 'save_test', id: 's' }, null],
      [{ kind: 'save_test', id: 's', aiQuizId: 'q1', questionCount: -4 }, 'save_test'],
      [{ kind: 'flashcards', id: 'd', deckId: 'd1', cardCount: 12.7 }, 'deck'],
      [{ kind: 'mystery', id: 'm' }, null],
      [{ kind: 'ai' }, null],
      ['text', null],
    ];
    for (const [raw, kind] of cases) expect(readThreadItem(raw)?.kind ?? null, JSON.stringify(raw)).toBe(kind);
    expect(readThreadItem({ kind: 'save_test', id: 's', aiQuizId: 'q1', questionCount: -4 })).toMatchObject({ questionCount: 0 });
    expect(readThreadItem({ kind: 'run_quiz', id: 'r', answer: { score: 'x', total: Infinity } })).toMatchObject({ answer: { score: 0, total: 0 } });
  });

  it('hostile conversation and home replies read as defaults', () => {
    const replies: unknown[] = [null, [], 'x', { conversation: 5, thread: { items: 'no', pending: { toolCallId: 3 } }, picker: [], balance: '9' }, { thread: { items: Array.from({ length: 10_000 }, (_, i) => ({ kind: 'ai', id: `m${i}`, text: 'x' })) } }];
    for (const r of replies) {
      const v = readConversationView(r, 'id-1');
      expect(v.conversation.id).toBe('id-1');
      expect(v.pending).toBeNull();
      expect(v.balance).toBeNull();
    }
    expect(readConversationView(replies[4], 'x').items).toHaveLength(10_000);
    expect(readTutorHome({ exam: null, examId: 'e1', modes: [{ key: 'g' }, { key: 'g' }, { label: 'no key' }], balance: Infinity, conversations: [{ id: 'c', starred: 'yes' }] })).toEqual({
      examId: 'e1',
      modes: [{ key: 'g', label: 'g', description: '', icon: '' }],
      balance: null,
      conversations: [{ id: 'c', title: '', starred: false, modeKey: '' }],
    });
  });

  it('the ring: fill fraction and its colour', () => {
    const cases: [number, number, boolean, number, string][] = [
      [0, 0, false, 0, 'muted'],
      [74, 100, false, 0.74, 'muted'],
      [75, 100, false, 0.75, 'gold'],
      [89, 100, false, 0.89, 'gold'],
      [90, 100, false, 0.9, 'red'],
      [500, 100, false, 1, 'red'],
      [1, 100, true, 1, 'red'],
    ];
    for (const [used, max, full, f, tone] of cases) {
      expect(fillFraction(used, max, full)).toBeCloseTo(f);
      expect(ringTone(fillFraction(used, max, full), full)).toBe(tone);
    }
  });

  it('tool labels name the known tools and fall back to the name', () => {
    expect(toolLabel('python_calculator')).toBe('Calculating');
    expect(toolLabel('fetch_moon')).toBe('Using fetch_moon');
  });

  it('a search matching only starred chats leaves no recents', () => {
    const list = [
      { id: '1', title: 'Acid base', starred: true, modeKey: '' },
      { id: '2', title: 'Vital signs', starred: false, modeKey: '' },
      { id: '3', title: '', starred: false, modeKey: '' },
    ];
    expect(filterConversations(list, '  ACID ')).toEqual({ starred: [list[0]], recents: [] });
    expect(filterConversations(list, 'new conv').recents).toEqual([list[2]]);
  });

  it('a rename of spaces or of the same title saves nothing; a long one is cut to 60', () => {
    const cases: [string, string, string | null][] = [
      ['   ', 'Old', null],
      [' Old ', 'Old', null],
      ['New', 'Old', 'New'],
      ['x'.repeat(70), 'Old', 'x'.repeat(60)],
    ];
    for (const [input, current, want] of cases) expect(renamedTitle(input, current)).toBe(want);
  });

  it('a message goes only when nothing is reading and there is something to send', () => {
    const ready = { key: 'a', kind: 'image' as const, name: 'a.png', state: 'ready' as const, id: 'x' };
    const reading = { ...ready, key: 'b', state: 'reading' as const };
    const cases: [Parameters<typeof canSend>[0], boolean][] = [
      [{ disabled: false, streaming: false, attachments: [], text: 'hi' }, true],
      [{ disabled: false, streaming: false, attachments: [], text: '   ' }, false],
      [{ disabled: false, streaming: false, attachments: [ready], text: '' }, true],
      [{ disabled: false, streaming: false, attachments: [ready, reading], text: 'hi' }, false],
      [{ disabled: false, streaming: true, attachments: [], text: 'hi' }, false],
      [{ disabled: true, streaming: false, attachments: [], text: 'hi' }, false],
    ];
    for (const [p, want] of cases) expect(canSend(p)).toBe(want);
  });
});

describe('a streaming reply', () => {
  it('is cut into finished blocks at empty lines outside code and display formulas', () => {
    const cases: [string, string[]][] = [
      ['One\n\nTwo', ['One', 'Two']],
      ['One\n\n\nTwo\n', ['One', 'Two', '']],
      ['```js\na\n\nb\n```\n\nafter', ['```js\na\n\nb\n```', 'after']],
      ['~~~\nx\n```\n\ny\n~~~\n\nz', ['~~~\nx\n```\n\ny\n~~~', 'z']],
      ['$$\na\n\nb\n$$\n\nc', ['$$\na\n\nb\n$$', 'c']],
      ['Open fence\n\n```\nstill\n\nopen', ['Open fence', '```\nstill\n\nopen']],
      ['', ['']],
    ];
    for (const [text, want] of cases) expect(splitBlocks(text), JSON.stringify(text)).toEqual(want);
  });
});
