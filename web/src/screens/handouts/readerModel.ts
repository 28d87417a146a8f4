// The reader's view of a "local/handout" reply, the resolved highlights and the bookmark pages.
import { arr, num, obj, str } from '../../components/study/format';
import { DocIndex, colourIndex, readAnchor, readDoc, type Anchor, type Doc } from './handoutDoc';

export interface Mark {
  id: string;
  blockId: string;
  anchor: Anchor | null;
  color: number;
  note: string | null;
  createdAt: number;
}

export interface Bookmark {
  id: string;
  blockId: string;
  i: number | null;
  label: string | null;
  heading: string | null;
  contentVersion: number;
  createdAt: number;
}

export interface Neighbour {
  id: string;
  title: string;
}

export interface Handout {
  id: string;
  title: string;
  kicker: string;
  subject: { id: string; name: string };
  doc: Doc;
  images: Record<string, string>;
  contentVersion: number;
  online: boolean;
  reading: { completed: boolean; lastBlockId: string | null } | null;
  marks: Mark[];
  bookmarks: Bookmark[];
  textBoxes: { id: string; blockId: string; text: string }[];
  phoneNotes: Set<string>;
  prev: Neighbour | null;
  next: Neighbour | null;
}

const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

function neighbour(v: unknown): Neighbour | null {
  const o = obj(v);
  const id = str(o.id);
  return id ? { id, title: str(o.title) } : null;
}

export function readMark(v: unknown): Mark | null {
  const o = obj(v);
  const id = str(o.id);
  if (!id) return null;
  return { id, blockId: str(o.blockId), anchor: readAnchor(o.anchor), color: colourIndex(o.color), note: textOrNull(o.note), createdAt: num(o.createdAt) };
}

export function readBookmark(v: unknown): Bookmark | null {
  const o = obj(v);
  const id = str(o.id);
  if (!id) return null;
  const i = num(o.i, NaN);
  return {
    id,
    blockId: str(o.blockId),
    i: Number.isInteger(i) ? i : null,
    label: textOrNull(o.label),
    heading: textOrNull(o.heading),
    contentVersion: num(o.contentVersion),
    createdAt: num(o.createdAt),
  };
}

function images(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, u] of Object.entries(obj(v))) if (typeof u === 'string') out[k] = u;
  return out;
}

// The reply's handout, or null when it has no id.
export function readHandout(reply: unknown): Handout | null {
  const h = obj(obj(reply).handout);
  const id = str(h.id);
  if (!id) return null;
  const subject = obj(h.subject);
  const reading = h.reading == null ? null : obj(h.reading);
  return {
    id,
    title: str(h.title),
    kicker: str(h.kicker),
    subject: { id: str(subject.id), name: str(subject.name) },
    doc: readDoc(h.doc),
    images: images(h.images),
    contentVersion: num(h.contentVersion),
    online: h.online === true,
    reading: reading ? { completed: reading.completed === true, lastBlockId: textOrNull(reading.lastBlockId) } : null,
    marks: arr(h.marks).map(readMark).filter((m): m is Mark => m !== null),
    bookmarks: arr(h.bookmarks).map(readBookmark).filter((b): b is Bookmark => b !== null),
    textBoxes: arr(h.textBoxes)
      .map((t) => obj(t))
      .filter((t) => typeof t.blockId === 'string' && typeof t.text === 'string')
      .map((t, n) => ({ id: str(t.id, `tb${n}`), blockId: str(t.blockId), text: str(t.text) })),
    phoneNotes: new Set(arr(h.phoneNotes).filter((b): b is string => typeof b === 'string')),
    prev: neighbour(h.prev),
    next: neighbour(h.next),
  };
}

export interface ResolvedMark {
  mark: Mark;
  attached: { blockId: string; path: string; start: number; end: number; updated: boolean } | null;
  quote: string;
}

// Marks re-attached to the document: attached ones by block then start, detached ones by age.
export function resolveMarks(index: DocIndex, marks: readonly Mark[]): ResolvedMark[] {
  const attached: (ResolvedMark & { at: number })[] = [];
  const detached: ResolvedMark[] = [];
  for (const mark of marks) {
    const a = mark.anchor ? index.reattach(mark.anchor) : ({ kind: 'detached' } as const);
    if (a.kind === 'detached') {
      detached.push({ mark, attached: null, quote: mark.anchor?.quote ?? '' });
      continue;
    }
    const text = index.fieldText(a.blockId, a.path) ?? '';
    attached.push({
      mark,
      attached: { blockId: a.blockId, path: a.path, start: a.start, end: a.end, updated: a.kind === 'moved' },
      quote: text.slice(a.start, a.end),
      at: index.indexOf(a.blockId),
    });
  }
  attached.sort((x, y) => x.at - y.at || x.attached!.start - y.attached!.start);
  detached.sort((x, y) => x.mark.createdAt - y.mark.createdAt);
  return [...attached.map(({ at: _at, ...r }) => r), ...detached];
}

export interface BookmarkPage {
  pageId: string;
  bookmarks: Bookmark[];
  face: Bookmark;
}

// Bookmarks grouped by the page they are on, in page order.
export function bookmarkPages(index: DocIndex, bookmarks: readonly Bookmark[], contentVersion: number): BookmarkPage[] {
  const blocks = index.doc.blocks;
  const groups = new Map<string, Bookmark[]>();
  for (const b of bookmarks) {
    let blockId: string | null = index.indexOf(b.blockId) >= 0 ? b.blockId : null;
    if (blockId === null) {
      if (b.contentVersion > contentVersion || b.i === null || blocks.length === 0) continue;
      blockId = blocks[Math.min(blocks.length - 1, Math.max(0, b.i))].id;
    }
    const page = index.pageOf(blockId);
    if (page === null) continue;
    const g = groups.get(page);
    if (g) g.push(b);
    else groups.set(page, [b]);
  }
  const starts = index.pageStarts();
  const order = new Map(starts.map((id, n) => [id, n]));
  return [...groups.entries()]
    .sort((a, b) => (order.get(a[0]) ?? 0) - (order.get(b[0]) ?? 0))
    .map(([pageId, list]) => ({ pageId, bookmarks: list, face: list.reduce((f, b) => (b.createdAt > f.createdAt ? b : f)) }));
}

// A `block` query value the reader accepts.
export function validBlockParam(v: string | null): string | null {
  return v !== null && /^[a-z0-9]{1,16}$/.test(v) ? v : null;
}

export function handoutHref(id: string, block?: string | null): string {
  return `/handouts/${encodeURIComponent(id)}${block ? `?block=${encodeURIComponent(block)}` : ''}`;
}
