// The reader's view of a handout reply: hostile marks and bookmarks, the order of resolved marks
// and the pages bookmarks land on.
import { describe, expect, it } from 'vitest';
import { DocIndex } from '../../src/screens/handouts/handoutDoc';
import { bookmarkPages, readHandout, resolveMarks, validBlockParam } from '../../src/screens/handouts/readerModel';

const t = (v: string) => [{ k: 't', v }];
const blocks = [
  { id: 'a', type: 'section', h: 'ha', label: 'One' },
  { id: 'b', type: 'para', h: 'hb', text: t('alpha beta gamma') },
  { id: 'c', type: 'section', h: 'hc', label: 'Two' },
  { id: 'd', type: 'para', h: 'hd', text: t('delta epsilon') },
];
const anchor = (blockId: string, blockHash: string, start: number, end: number, quote: string) => ({ blockId, blockHash, path: 'text', start, end, quote, prefix: '', suffix: '' });

function reply(over: Record<string, unknown>) {
  return { handout: { id: 'h', doc: { blocks, hash: 'x' }, contentVersion: 3, ...over } };
}

describe('reader model', () => {
  it('reads hostile marks and bookmarks without throwing, keeping what can be used', () => {
    const h = readHandout(
      reply({
        marks: [null, 5, { id: 7 }, { id: 'm1', anchor: 'bad', color: 9, note: 4, createdAt: 'yesterday' }, { id: 'm2', anchor: anchor('d', 'hd', 0, 5, 'delta'), color: 2 }],
        bookmarks: [{ id: 'b1', blockId: 'gone', i: Number.NaN }, { id: 'b2', blockId: 'gone', i: 1.5 }, { id: 'b3', blockId: 'gone', i: 99 }, { id: 'b4', blockId: 'gone', i: 0, contentVersion: 4 }, 'x'],
        textBoxes: [{ blockId: 'b', text: 'box' }, { blockId: 3, text: 'no' }],
        phoneNotes: ['b', 5],
        reading: 'done',
        subject: null,
        images: { 'a.png': 'telv-asset://x', 'b.png': 5 },
      }),
    )!;
    expect(h.marks.map((m) => [m.id, m.color, m.note, m.createdAt, m.anchor === null])).toEqual([
      ['m1', 0, null, 0, true],
      ['m2', 2, null, 0, false],
    ]);
    expect(h.bookmarks.map((b) => [b.id, b.i])).toEqual([['b1', null], ['b2', null], ['b3', 99], ['b4', 0]]);
    expect(h.textBoxes).toEqual([{ id: 'tb0', blockId: 'b', text: 'box' }]);
    expect([...h.phoneNotes]).toEqual(['b']);
    expect(h.reading).toEqual({ completed: false, lastBlockId: null });
    expect(h.images).toEqual({ 'a.png': 'telv-asset://x' });
    const index = new DocIndex(h.doc);
    const resolved = resolveMarks(index, h.marks);
    expect(resolved.map((r) => [r.mark.id, r.attached?.blockId ?? null])).toEqual([['m2', 'd'], ['m1', null]]);
    // Without "i" a gone block's bookmark is left out; a clamped index stands in; a newer version is left out.
    expect(bookmarkPages(index, h.bookmarks, 3).map((p) => [p.pageId, p.bookmarks.map((b) => b.id)])).toEqual([['c', ['b3']]]);
    expect(readHandout({ handout: { title: 'no id' } })).toBeNull();
    expect(readHandout(null)).toBeNull();
  });

  it('orders attached marks by block then start, detached ones by age', () => {
    const index = new DocIndex(readHandout(reply({}))!.doc);
    const mark = (id: string, a: ReturnType<typeof anchor>, createdAt: number) => ({ id, blockId: a.blockId, anchor: a, color: 0, note: null, createdAt });
    const resolved = resolveMarks(index, [
      mark('late-gone', anchor('b', 'old', 0, 3, 'zzz'), 9),
      mark('d0', anchor('d', 'hd', 0, 5, 'delta'), 1),
      mark('b6', anchor('b', 'old', 6, 10, 'beta'), 2),
      mark('b0', anchor('b', 'hb', 0, 5, 'alpha'), 3),
      mark('early-gone', anchor('x', 'hx', 0, 1, 'q'), 1),
    ]);
    expect(resolved.map((r) => r.mark.id)).toEqual(['b0', 'b6', 'd0', 'early-gone', 'late-gone']);
    expect(resolved.map((r) => r.attached?.updated ?? null)).toEqual([false, true, false, null, null]);
    expect(resolved[1].quote).toBe('beta');
  });

  it('groups bookmarks by page with the newest as the face', () => {
    const index = new DocIndex(readHandout(reply({}))!.doc);
    const b = (id: string, blockId: string, createdAt: number) => ({ id, blockId, i: null, label: null, heading: null, contentVersion: 3, createdAt });
    const pages = bookmarkPages(index, [b('x', 'd', 1), b('y', 'a', 5), b('z', 'b', 7)], 3);
    expect(pages.map((p) => [p.pageId, p.bookmarks.length, p.face.id])).toEqual([['a', 2, 'z'], ['c', 1, 'x']]);
  });

  it.each([
    ['abc123', 'abc123'],
    ['ABC', null],
    ['a'.repeat(17), null],
    ['', null],
    ['a-b', null],
  ])('accepts the block parameter %j as %j', (v, want) => {
    expect(validBlockParam(v)).toBe(want);
  });
});
