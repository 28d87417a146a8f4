// The handout document as the page sees it: typed blocks of rich text, the addressable text fields
// of each block, offsets inside a field, highlight anchors and their re-attachment after the content
// changed, and the division into pages. Pure computation: documents come from outside (older bundles,
// other devices' marks), so every reader here tolerates missing or mistyped members.
import { arr, num, obj, str, type Obj } from '../../components/study/format';

export const FORMULA = '\uFFFC';
export const CONTEXT_UNITS = 32;

export interface Span {
  k: string;
  v: string;
  display: boolean;
  i: boolean;
  b: boolean;
  term: boolean;
  href: string | null;
}

export interface Block {
  id: string;
  type: string;
  h: string;
  raw: Obj;
}

export interface Doc {
  blocks: Block[];
  hash: string;
}

export interface Anchor {
  blockId: string;
  blockHash: string;
  path: string;
  start: number;
  end: number;
  quote: string;
  prefix: string;
  suffix: string;
}

export type Attachment =
  | { kind: 'exact'; blockId: string; path: string; start: number; end: number }
  | { kind: 'moved'; blockId: string; path: string; start: number; end: number }
  | { kind: 'detached' };

export const HIGHLIGHT_COLOURS = [
  { name: 'Yellow', rgb: [242, 212, 107] },
  { name: 'Green', rgb: [159, 211, 160] },
  { name: 'Blue', rgb: [158, 195, 236] },
  { name: 'Pink', rgb: [240, 168, 184] },
] as const;

// A stored colour index, 0 when it is not one of the four.
export function colourIndex(v: unknown): number {
  return v === 0 || v === 1 || v === 2 || v === 3 ? v : 0;
}

export function colourRgb(v: unknown): string {
  const [r, g, b] = HIGHLIGHT_COLOURS[colourIndex(v)].rgb;
  return `rgb(${r} ${g} ${b})`;
}

// Only web and mail targets become links; "javascript:", relative and other targets stay text.
export function safeHref(v: unknown): string | null {
  return typeof v === 'string' && /^(https?:|mailto:)/i.test(v) ? v : null;
}

function readSpan(v: unknown): Span | null {
  if (typeof v === 'string') return { k: 'text', v, display: false, i: false, b: false, term: false, href: null };
  const o = obj(v);
  if (o !== v) return null;
  return {
    k: str(o.k, 'text'),
    v: str(o.v),
    display: o.display === true,
    i: o.i === true,
    b: o.b === true,
    term: o.term === true,
    href: safeHref(o.href),
  };
}

// Rich text: an array of spans; a bare string reads as one plain span, anything else as nothing.
export function readRich(v: unknown): Span[] {
  if (typeof v === 'string') return v === '' ? [] : [readSpan(v)!];
  const out: Span[] = [];
  for (const s of arr(v)) {
    const span = readSpan(s);
    if (span) out.push(span);
  }
  return out;
}

const isRich = (v: unknown) => Array.isArray(v) || typeof v === 'string';

export function readDoc(v: unknown): Doc {
  const o = obj(v);
  const blocks: Block[] = [];
  for (const b of arr(o.blocks)) {
    const raw = obj(b);
    blocks.push({ id: str(raw.id), type: str(raw.type), h: typeof raw.h === 'number' ? String(raw.h) : str(raw.h), raw });
  }
  return { blocks, hash: str(o.hash) };
}

export type Field = [path: string, spans: Span[]];

function listFields(out: Field[], base: string, v: unknown, pick?: (item: unknown) => unknown) {
  arr(v).forEach((item, n) => out.push([`${base}.${n}`, readRich(pick ? pick(item) : item)]));
}

// The addressable fields of a block, in their fixed order.
export function blockFields(block: Block): Field[] {
  const r = block.raw;
  const out: Field[] = [];
  const one = (key: string) => {
    if (isRich(r[key])) out.push([key, readRich(r[key])]);
  };
  switch (block.type) {
    case 'header':
      one('subtitle');
      listFields(out, 'chips', r.chips);
      break;
    case 'heading':
    case 'para':
      one('text');
      break;
    case 'nutshell':
    case 'callout':
      listFields(out, 'paras', r.paras);
      break;
    case 'list':
    case 'seealso':
      listFields(out, 'items', r.items);
      break;
    case 'traps':
      listFields(out, 'items', r.items, (i) => obj(i).text);
      break;
    case 'eqn':
      one('purpose');
      one('note');
      break;
    case 'table':
      one('caption');
      listFields(out, 'head', r.head);
      arr(r.rows).forEach((row, ri) => listFields(out, `rows.${ri}`, row));
      break;
    case 'defs':
      arr(r.items).forEach((item, n) => {
        out.push([`items.${n}.term`, readRich(obj(item).term)]);
        out.push([`items.${n}.def`, readRich(obj(item).def)]);
      });
      break;
    case 'figure':
      one('caption');
      break;
    case 'quote':
      listFields(out, 'paras', r.paras);
      one('cite');
      break;
    case 'worked':
      one('problem');
      listFields(out, 'steps', r.steps);
      one('result');
      break;
    case 'check':
      one('question');
      listFields(out, 'answer', r.answer);
      break;
  }
  return out;
}

export function fieldAt(block: Block, path: string): Span[] | null {
  for (const [p, spans] of blockFields(block)) if (p === path) return spans;
  return null;
}

export function spanLength(s: Span): number {
  return s.k === 'math' ? 1 : s.v.length;
}

// The text of a field: span texts joined, each formula one U+FFFC.
export function fieldText(spans: readonly Span[]): string {
  let t = '';
  for (const s of spans) t += s.k === 'math' ? FORMULA : s.v;
  return t;
}

// Text for labels: formulas shown as "…", trimmed.
export function plainLabel(spans: readonly Span[]): string {
  let t = '';
  for (const s of spans) t += s.k === 'math' ? '…' : s.v;
  return t.trim();
}

function whole(v: number, fallback: number): number {
  return Number.isFinite(v) ? Math.trunc(v) : fallback;
}

// The anchor of (start, end) in a field, or null when the clamped range is empty or the field is unknown.
export function buildAnchor(block: Block, path: string, start: number, end: number): Anchor | null {
  const spans = fieldAt(block, path);
  if (!spans || !block.id) return null;
  const text = fieldText(spans);
  const s = Math.min(text.length, Math.max(0, whole(start, 0)));
  const e = Math.min(text.length, Math.max(s, whole(end, s)));
  if (e <= s) return null;
  return {
    blockId: block.id,
    blockHash: block.h,
    path,
    start: s,
    end: e,
    quote: text.slice(s, e),
    prefix: text.slice(Math.max(0, s - CONTEXT_UNITS), s),
    suffix: text.slice(e, e + CONTEXT_UNITS),
  };
}

// A stored anchor read defensively; null when it cannot name a place.
export function readAnchor(v: unknown): Anchor | null {
  const o = obj(v);
  const blockId = str(o.blockId);
  const path = str(o.path);
  if (!blockId || !path) return null;
  return {
    blockId,
    blockHash: typeof o.blockHash === 'number' ? String(o.blockHash) : str(o.blockHash),
    path,
    start: num(o.start, NaN),
    end: num(o.end, NaN),
    quote: str(o.quote),
    prefix: str(o.prefix),
    suffix: str(o.suffix),
  };
}

// Lookups over one document, built once per document: blocks by id, their index and field texts.
export class DocIndex {
  readonly doc: Doc;
  private readonly byId = new Map<string, number>();
  private readonly texts: ([string, string][] | undefined)[] = [];
  private pages: string[] | null = null;

  constructor(doc: Doc) {
    this.doc = doc;
    doc.blocks.forEach((b, i) => {
      if (b.id && !this.byId.has(b.id)) this.byId.set(b.id, i);
    });
  }

  indexOf(id: string): number {
    return this.byId.get(id) ?? -1;
  }

  block(id: string): Block | null {
    const i = this.indexOf(id);
    return i < 0 ? null : this.doc.blocks[i];
  }

  // (path, field text) of a block, cached.
  fieldTexts(i: number): [string, string][] {
    let t = this.texts[i];
    if (!t) {
      t = blockFields(this.doc.blocks[i]).map(([p, spans]) => [p, fieldText(spans)]);
      this.texts[i] = t;
    }
    return t;
  }

  fieldText(id: string, path: string): string | null {
    const i = this.indexOf(id);
    if (i < 0) return null;
    for (const [p, t] of this.fieldTexts(i)) if (p === path) return t;
    return null;
  }

  // Where a stored anchor sits in this document.
  reattach(anchor: Anchor): Attachment {
    const i = this.indexOf(anchor.blockId);
    if (i < 0) return { kind: 'detached' };
    const block = this.doc.blocks[i];
    const fields = this.fieldTexts(i);
    if (anchor.blockHash !== '' && block.h === anchor.blockHash) {
      const own = fields.find(([p]) => p === anchor.path);
      const s = anchor.start;
      const e = anchor.end;
      // An unchanged block keeps the stored offsets, as long as they still name text in the field.
      if (own && Number.isInteger(s) && Number.isInteger(e) && s >= 0 && e > s && e <= own[1].length) {
        return { kind: 'exact', blockId: block.id, path: anchor.path, start: s, end: e };
      }
      return { kind: 'detached' };
    }
    const quote = anchor.quote;
    if (quote === '') return { kind: 'detached' };
    const { prefix, suffix } = anchor;
    let bestPath = '';
    let bestAt = -1;
    let bestScore = -1;
    // The anchor's own field first (pass 0), then the others in field order (pass 1). The first
    // occurrence with every point (own field, prefix, suffix) cannot be beaten: the search ends there.
    search: for (let pass = 0; pass < 2; pass++) {
      for (let f = 0; f < fields.length; f++) {
        const [path, text] = fields[f];
        if ((path === anchor.path) !== (pass === 0)) continue;
        const own = pass === 0 ? 4 : 0;
        for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
          let score = own;
          if (prefix === '' || (at >= prefix.length && text.startsWith(prefix, at - prefix.length))) score += 2;
          if (text.startsWith(suffix, at + quote.length)) score += 1;
          // A later occurrence wins only with a strictly higher score.
          if (score > bestScore) {
            bestPath = path;
            bestAt = at;
            bestScore = score;
            if (score === 7) break search;
          }
        }
      }
    }
    if (bestAt < 0) return { kind: 'detached' };
    return { kind: 'moved', blockId: block.id, path: bestPath, start: bestAt, end: bestAt + quote.length };
  }

  // The ids of the blocks that start pages.
  pageStarts(): string[] {
    if (this.pages) return this.pages;
    const blocks = this.doc.blocks;
    const out: string[] = [];
    if (blocks.some((b) => b.type === 'page')) {
      let open = true;
      for (const b of blocks) {
        if (b.type === 'page') open = true;
        else if (open) {
          out.push(b.id);
          open = false;
        }
      }
    } else {
      blocks.forEach((b, i) => {
        if (i === 0 || b.type === 'section' || (b.type === 'heading' && blocks[i - 1].type !== 'section')) out.push(b.id);
      });
    }
    this.pages = out;
    return out;
  }

  private startIndexes(): number[] {
    return this.pageStarts().map((id) => this.indexOf(id));
  }

  // The page-start block id of a block, or null for a block not in the document.
  pageOf(id: string): string | null {
    const i = this.indexOf(id);
    if (i < 0) return null;
    const starts = this.startIndexes();
    let found = -1;
    // Page starts are in document order: the last one at or before the block.
    let lo = 0;
    let hi = starts.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] <= i) {
        found = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    if (found < 0) return starts.length ? this.doc.blocks[starts[0]].id : null;
    return this.doc.blocks[starts[found]].id;
  }

  // The label of the page that starts at `startId`: its first non-empty heading, else its first section label.
  pageLabel(startId: string): string | null {
    const from = this.indexOf(startId);
    if (from < 0) return null;
    const starts = this.startIndexes();
    const next = starts.find((s) => s > from) ?? this.doc.blocks.length;
    let section: string | null = null;
    for (let i = from; i < next; i++) {
      const b = this.doc.blocks[i];
      if (b.type === 'heading') {
        const t = plainLabel(readRich(b.raw.text));
        if (t) return t;
      } else if (b.type === 'section' && section === null) {
        const l = str(b.raw.label).trim();
        if (l) section = l;
      }
    }
    return section;
  }
}

const wordChar = /^[\p{L}\p{N}\p{M}'\u2019-]$/u;

function codePointAt(text: string, i: number): string {
  const c = text.codePointAt(i);
  return c === undefined ? '' : String.fromCodePoint(c);
}

function codePointBefore(text: string, i: number): string {
  if (i <= 0) return '';
  const lo = text.charCodeAt(i - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && i >= 2) {
    const hi = text.charCodeAt(i - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return text.slice(i - 2, i);
  }
  return text[i - 1];
}

const isWord = (ch: string) => ch !== '' && ch !== FORMULA && wordChar.test(ch);
const isSpace = (ch: string) => /^\s$/u.test(ch);

// Widens [start, end) of a field's text to whole words, then trims white space; null when empty.
export function widenToWords(text: string, start: number, end: number): [number, number] | null {
  let s = Math.min(text.length, Math.max(0, whole(start, 0)));
  let e = Math.min(text.length, Math.max(s, whole(end, s)));
  if (isWord(codePointAt(text, s))) {
    for (let ch = codePointBefore(text, s); isWord(ch); ch = codePointBefore(text, s)) s -= ch.length;
  }
  if (isWord(codePointBefore(text, e))) {
    for (let ch = codePointAt(text, e); isWord(ch); ch = codePointAt(text, e)) e += ch.length;
  }
  while (s < e && isSpace(text[s])) s++;
  while (e > s && isSpace(text[e - 1])) e--;
  return e > s ? [s, e] : null;
}
