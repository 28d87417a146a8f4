// The handout document model: anchors and their re-attachment, pages, word widening, the rendered
// fields and the mapping between points of the page and field positions.
import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { DocIndex, buildAnchor, readAnchor, readDoc, widenToWords, blockFields, type Anchor } from '../../src/screens/handouts/handoutDoc';
import { FALLBACK_TEXT, HandoutDocument } from '../../src/screens/handouts/HandoutDocument';
import { blockElements, pointToPosition, positionToRange } from '../../src/screens/handouts/handoutDom';

const t = (v: string) => ({ k: 'text', v });
const m = (v: string) => ({ k: 'math', v });
const para = (id: string, h: string, ...spans: unknown[]) => ({ id, type: 'para', h, text: spans });

function index(blocks: unknown[]) {
  return new DocIndex(readDoc({ blocks, hash: 'd1' }));
}

function anchorIn(blocks: unknown[], id: string, path: string, start: number, end: number): Anchor {
  const ix = index(blocks);
  const a = buildAnchor(ix.block(id)!, path, start, end);
  expect(a).not.toBeNull();
  return a!;
}

describe('anchors', () => {
  const base = [para('p1', 'h1', t('The quick brown fox jumps over the lazy dog.'))];

  it('is never empty: equal, reversed or out-of-field offsets clamp to nothing', () => {
    const b = index(base).block('p1')!;
    expect(buildAnchor(b, 'text', 4, 4)).toBeNull();
    expect(buildAnchor(b, 'text', 9, 2)).toBeNull();
    expect(buildAnchor(b, 'text', 500, 900)).toBeNull();
    expect(buildAnchor(b, 'nope', 0, 3)).toBeNull();
    expect(buildAnchor(b, 'text', Number.NaN, Number.POSITIVE_INFINITY)).toBeNull();
    const a = buildAnchor(b, 'text', -5, 9)!;
    expect(a).toMatchObject({ start: 0, end: 9, quote: 'The quick', prefix: '', blockHash: 'h1' });
    expect(a.suffix).toBe(' brown fox jumps over the lazy d');
    expect(a.suffix.length).toBe(32);
  });

  it('re-attaches by hash, then by quote with prefix and suffix, never in another block', () => {
    const twice = 'alpha beta gamma. Then alpha beta delta.';
    const stored = anchorIn([para('p1', 'h1', t(twice))], 'p1', 'text', 23, 33); // second "alpha beta"
    expect(stored.quote).toBe('alpha beta');
    const cases: { name: string; blocks: unknown[]; anchor?: Partial<Anchor>; want: unknown }[] = [
      // The quote also occurs earlier, but an unchanged block keeps its offsets.
      { name: 'unchanged hash', blocks: [para('p1', 'h1', t(twice))], want: { kind: 'exact', start: 23, end: 33 } },
      { name: 'word inserted before', blocks: [para('p1', 'h2', t('Now alpha beta gamma. Then alpha beta delta.'))], want: { kind: 'moved', path: 'text', start: 27, end: 37 } },
      // The first occurrence has neither the stored prefix nor suffix; the second has both.
      { name: 'prefix and suffix pick the occurrence', blocks: [para('p1', 'h3', t('So, alpha beta gamma. Then alpha beta delta.'))], want: { kind: 'moved', start: 27, end: 37 } },
      { name: 'gone from its block', blocks: [para('p1', 'h4', t('nothing here')), para('p2', 'h5', t(twice))], want: { kind: 'detached' } },
      { name: 'block removed', blocks: [para('p2', 'h1', t(twice))], want: { kind: 'detached' } },
      { name: 'unchanged hash but offsets past the field', blocks: [para('p1', 'h1', t(twice))], anchor: { start: 30, end: 400 }, want: { kind: 'detached' } },
    ];
    for (const c of cases) {
      const got = index(c.blocks).reattach({ ...stored, ...c.anchor });
      expect(got, c.name).toMatchObject(c.want as object);
    }
  });

  it('prefers the anchor’s own field, then the first field with the best score', () => {
    const list = (h: string, items: string[]) => ({ id: 'l1', type: 'list', style: 'bullet', h, items: items.map((s) => [t(s)]) });
    const stored = anchorIn([list('a', ['one two', 'three four'])], 'l1', 'items.1', 6, 10);
    expect(stored.quote).toBe('four');
    expect(index([list('b', ['four four', 'x three four'])]).reattach(stored)).toMatchObject({ kind: 'moved', path: 'items.1', start: 8 });
    expect(index([list('b', ['four', 'gone'])]).reattach(stored)).toMatchObject({ kind: 'moved', path: 'items.0', start: 0 });
  });

  it('counts a formula as one unit', () => {
    const blocks = [para('p1', 'h1', t('Let '), m('x^2 + y^2'), t(' be 😀 big'))];
    const ix = index(blocks);
    expect(ix.fieldText('p1', 'text')).toBe('Let \uFFFC be 😀 big');
    const a = buildAnchor(ix.block('p1')!, 'text', 4, 8)!;
    expect(a.quote).toBe('\uFFFC be');
  });
});

describe('pages', () => {
  const sec = (id: string, label: string) => ({ id, type: 'section', h: id, label });
  const head = (id: string, text: unknown[], level = 2) => ({ id, type: 'heading', h: id, level, text });

  it('divides by page blocks when there are any, else by sections and headings', () => {
    const cases: { blocks: unknown[]; starts: string[] }[] = [
      { blocks: [sec('s1', 'One'), head('h1', [t('Heading')]), para('p1', 'x'), head('h2', [t('Two')])], starts: ['s1', 'h2'] },
      { blocks: [para('p0', 'x'), sec('s1', 'One'), para('p1', 'x')], starts: ['p0', 's1'] },
      { blocks: [{ id: 'pg0', type: 'page' }, para('p1', 'x'), head('h1', [t('A')]), { id: 'pg1', type: 'page' }, { id: 'pg2', type: 'page' }, para('p2', 'x')], starts: ['p1', 'p2'] },
      { blocks: [], starts: [] },
    ];
    for (const c of cases) expect(index(c.blocks).pageStarts()).toEqual(c.starts);
  });

  it('finds a block’s page and the page label', () => {
    const ix = index([
      { id: 'pg0', type: 'page' },
      para('p1', 'x'),
      sec('s1', '  Basics  '),
      head('h0', [m('x'), t('  ')]),
      head('h1', [t(' Rates of '), m('r'), t(' ')]),
      { id: 'pg1', type: 'page' },
      sec('s2', '   '),
      para('p2', 'x'),
    ]);
    expect(ix.pageOf('pg0')).toBe('p1');
    expect(ix.pageOf('h1')).toBe('p1');
    expect(ix.pageOf('p2')).toBe('s2');
    expect(ix.pageOf('missing')).toBeNull();
    expect(ix.pageLabel('p1')).toBe('…');
    expect(ix.pageLabel('s2')).toBeNull();
    const plain = index([para('p0', 'x'), sec('s1', ' Basics '), para('p1', 'x')]);
    expect(plain.pageLabel('s1')).toBe('Basics');
    expect(plain.pageLabel('p0')).toBeNull();
  });
});

describe('word widening', () => {
  it.each([
    ['mid-word widens to the word', 'the handout reader', 6, 8, 'handout'],
    ['spaces only give nothing', 'one   two', 3, 6, null],
    ['trims spaces around', 'one two three', 3, 8, 'two'],
    ['keeps apostrophes and hyphens', "it's well-known fact", 1, 12, "it's well-known"],
    ['stops at a formula', 'ab\uFFFCcd', 3, 4, 'cd'],
    ['a formula alone stays', 'ab \uFFFC cd', 3, 4, '\uFFFC'],
    ['letters outside Latin', 'Ελληνικά και Tiếng Việt', 2, 3, 'Ελληνικά'],
  ])('%s', (_name, text, s, e, want) => {
    const r = widenToWords(text, s, e);
    expect(r ? text.slice(r[0], r[1]) : null).toBe(want);
  });
});

describe('rendered document', () => {
  it('renders links only to web and mail targets, and the fallback without fields', () => {
    const doc = readDoc({
      blocks: [
        para('p1', 'x', { k: 't', v: 'bad', href: 'javascript:alert(1)' }, { v: 'rel', href: '/handouts/x' }, { v: 'ok', href: 'HTTPS://example.com' }, { v: 'mail', href: 'mailto:a@b.c' }),
        { id: 'u1', type: 'hologram', h: 'x', text: [t('secret')] },
      ],
      hash: 'd',
    });
    const { container } = render(<HandoutDocument blocks={doc.blocks} images={{}} />);
    const links = Array.from(container.querySelectorAll('a'));
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['HTTPS://example.com', 'mailto:a@b.c']);
    expect(links[0].getAttribute('rel')).toBe('noopener noreferrer nofollow');
    const unknown = container.querySelector('[data-block="u1"]')!;
    expect(unknown.textContent).toBe(FALLBACK_TEXT);
    expect(unknown.querySelector('.ho-field')).toBeNull();
    expect(blockFields(doc.blocks[1])).toEqual([]);
  });

  it('maps points to offsets, a selection ending inside a formula taking it whole, and back to ranges', () => {
    const doc = readDoc({ blocks: [para('p1', 'x', t('Let '), { k: 'code', v: 'n' }, t(' be '), m('\\frac{a}{b}'), t(' ok')), para('p2', 'y', t('next'))], hash: 'd' });
    const { container } = render(<HandoutDocument blocks={doc.blocks} images={{}} />);
    const spans = container.querySelectorAll<HTMLElement>('[data-block="p1"] [data-off]');
    expect(Array.from(spans, (s) => s.dataset.off)).toEqual(['0', '4', '5', '9', '10']);
    const math = spans[3];
    const inMath = math.querySelector('.katex')!.firstChild!;
    expect(pointToPosition(inMath, 0, false)).toEqual({ blockId: 'p1', path: 'text', offset: 9 });
    expect(pointToPosition(inMath, 0, true)).toEqual({ blockId: 'p1', path: 'text', offset: 10 });
    expect(pointToPosition(spans[2].firstChild!, 2)).toEqual({ blockId: 'p1', path: 'text', offset: 7 });
    // A point on the field element itself, before its third span.
    const field = container.querySelector('[data-block="p1"] .ho-field')!;
    expect(pointToPosition(field, 2)).toEqual({ blockId: 'p1', path: 'text', offset: 5 });
    expect(pointToPosition(field, field.childNodes.length)).toEqual({ blockId: 'p1', path: 'text', offset: 13 });
    expect(pointToPosition(container.querySelector('.ho-doc')!, 0)).toBeNull();

    const blocks = blockElements(container);
    expect(positionToRange(blocks, 'p1', 'text', 5, 8)!.toString()).toBe(' be');
    const withMath = positionToRange(blocks, 'p1', 'text', 6, 10)!;
    expect(withMath.toString().startsWith('be ')).toBe(true);
    expect(withMath.endContainer).toBe(field);
    expect(positionToRange(blocks, 'p1', 'text', 12, 40)).toBeNull();
    expect(positionToRange(blocks, 'p9', 'text', 0, 1)).toBeNull();
  });
});

describe('hostile input', () => {
  it('renders and resolves documents, anchors and marks of any shape without throwing', () => {
    const weird = [
      null,
      7,
      'para',
      { type: 'para', text: 'plain string text' },
      { id: 'a', type: 'para', h: 3, text: [null, 5, { k: 'math' }, { v: 9 }] },
      { id: 'b', type: 'table', rows: [null, [1, [t('x')]], 'row'], head: 'h', align: 'left' },
      { id: 'c', type: 'defs', items: [null, { term: 5 }] },
      { id: 'd', type: 'figure', src: 'missing.png', width: 'wide' },
      { id: 'e', type: 'worked', steps: {} },
      { id: 'f', type: 'header', chips: [[t('chip')]] },
      { id: 'a', type: 'para', h: 'dup', text: [t('duplicate id')] },
    ];
    const doc = readDoc({ blocks: weird, hash: 5 });
    expect(doc.hash).toBe('');
    const { container } = render(<HandoutDocument blocks={doc.blocks} images={{ 'missing.png': 5 as unknown as string }} />);
    expect(container.querySelectorAll('.ho-block')).toHaveLength(weird.length);
    expect(container.querySelector('.ho-figure-missing')!.textContent).toBe('missing.png');
    const ix = new DocIndex(doc);
    for (const raw of [null, 5, {}, { blockId: 'a' }, { blockId: 'a', path: 'text', start: 'x', end: null, quote: 4 }, { blockId: 'a', path: 'text', blockHash: 3, start: 0, end: Number.POSITIVE_INFINITY }, { blockId: 'b', path: 'rows.1.1', blockHash: 'zz', quote: 'x' }]) {
      const a = readAnchor(raw);
      if (a) expect(['exact', 'moved', 'detached']).toContain(ix.reattach(a).kind);
    }
    expect(ix.reattach(readAnchor({ blockId: 'b', path: 'rows.1.1', blockHash: 'zz', quote: 'x' })!)).toMatchObject({ kind: 'moved', path: 'rows.1.1' });
    expect(ix.reattach(readAnchor({ blockId: 'a', path: 'text', blockHash: 3, start: 0, end: 1 })!)).toMatchObject({ kind: 'exact' });
  });

  it('pages and re-attaches over 100,000 blocks', () => {
    const blocks = Array.from({ length: 100_000 }, (_, i) => (i % 50 === 0 ? { id: `s${i}`, type: 'section', label: `S${i}` } : para(`p${i}`, 'h', t(`block ${i} text`))));
    const ix = index(blocks);
    expect(ix.pageStarts()).toHaveLength(2000);
    expect(ix.pageOf('p99999')).toBe('s99950');
    expect(ix.pageLabel('s99950')).toBe('S99950');
    expect(ix.reattach({ blockId: 'p77777', blockHash: 'old', path: 'text', start: 0, end: 5, quote: '77777', prefix: 'block ', suffix: ' text' })).toMatchObject({ kind: 'moved', start: 6, end: 11 });
  });
});
