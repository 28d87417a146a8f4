// Between points of the rendered document and (block, field, offset) positions, both ways, and the
// painting of highlights through the CSS custom highlight registry.
import { useEffect } from 'react';

export interface Position {
  blockId: string;
  path: string;
  offset: number;
}

export interface PaintItem {
  blockId: string;
  path: string;
  start: number;
  end: number;
  color: number;
  hasNote: boolean;
}

function elementOf(node: Node): Element | null {
  return node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
}

function spansOf(field: Element): HTMLElement[] {
  return Array.from(field.querySelectorAll<HTMLElement>('[data-off]'));
}

const isMath = (sp: HTMLElement) => sp.hasAttribute('data-math');

function spanLen(sp: HTMLElement): number {
  return isMath(sp) ? 1 : (sp.textContent ?? '').length;
}

// A point of the page as a field position; `isEnd` takes a formula the point sits in whole.
export function pointToPosition(node: Node, offset: number, isEnd = false): Position | null {
  const el = elementOf(node);
  const field = el?.closest<HTMLElement>('.ho-field[data-path]');
  const block = field?.closest<HTMLElement>('.ho-block[data-block]');
  if (!field || !block) return null;
  const path = field.dataset.path ?? '';
  const blockId = block.dataset.block ?? '';
  const doc = node.ownerDocument ?? document;
  const point = doc.createRange();
  point.setStart(node, offset);
  let lastEnd = 0;
  for (const sp of spansOf(field)) {
    const off = Number(sp.dataset.off) || 0;
    const len = spanLen(sp);
    lastEnd = off + len;
    if (sp === node || sp.contains(node)) {
      if (isMath(sp)) return { blockId, path, offset: isEnd ? off + 1 : off };
      const before = doc.createRange();
      before.setStart(sp, 0);
      before.setEnd(node, offset);
      return { blockId, path, offset: off + Math.min(len, before.toString().length) };
    }
    if (point.comparePoint(sp, 0) > 0) return { blockId, path, offset: off };
  }
  return { blockId, path, offset: lastEnd };
}

function fieldElement(block: Element, path: string): HTMLElement | null {
  for (const f of Array.from(block.querySelectorAll<HTMLElement>('.ho-field[data-path]'))) {
    if (f.dataset.path === path && f.closest('.ho-block') === block) return f;
  }
  return null;
}

// The text node and offset `at` code units into a text span.
function textPoint(sp: HTMLElement, at: number): [Node, number] {
  const walker = (sp.ownerDocument ?? document).createTreeWalker(sp, NodeFilter.SHOW_TEXT);
  let left = at;
  let last: Node | null = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const len = (n.nodeValue ?? '').length;
    if (left <= len) return [n, left];
    left -= len;
    last = n;
  }
  return last ? [last, (last.nodeValue ?? '').length] : [sp, sp.childNodes.length];
}

function setBoundary(range: Range, sp: HTMLElement, at: number, which: 'start' | 'end') {
  if (isMath(sp)) {
    if (which === 'start') {
      if (at <= 0) range.setStartBefore(sp);
      else range.setStartAfter(sp);
    } else if (at <= 0) range.setEndBefore(sp);
    else range.setEndAfter(sp);
    return;
  }
  const [n, o] = textPoint(sp, at);
  if (which === 'start') range.setStart(n, o);
  else range.setEnd(n, o);
}

// Block elements of a rendered document, by id (the first of each id).
export function blockElements(root: ParentNode): Map<string, HTMLElement> {
  const m = new Map<string, HTMLElement>();
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('.ho-block[data-block]'))) {
    const id = el.dataset.block ?? '';
    if (id && !m.has(id)) m.set(id, el);
  }
  return m;
}

// A field position pair as a DOM range, or null when the block, field or text is not there.
export function positionToRange(blocks: Map<string, HTMLElement>, blockId: string, path: string, start: number, end: number): Range | null {
  const block = blocks.get(blockId);
  const field = block ? fieldElement(block, path) : null;
  if (!field || !(end > start)) return null;
  const spans = spansOf(field);
  let first: [HTMLElement, number] | null = null;
  let last: [HTMLElement, number] | null = null;
  for (const sp of spans) {
    const off = Number(sp.dataset.off) || 0;
    const len = spanLen(sp);
    if (!first && off + len > start) first = [sp, start - off];
    if (first && off < end && end <= off + len) {
      last = [sp, end - off];
      break;
    }
  }
  if (!first || !last) return null;
  const range = (field.ownerDocument ?? document).createRange();
  setBoundary(range, first[0], first[1], 'start');
  setBoundary(range, last[0], last[1], 'end');
  return range;
}

export const HIGHLIGHT_NAMES = ['ho-c0', 'ho-c1', 'ho-c2', 'ho-c3'] as const;
export const NOTE_HIGHLIGHT = 'ho-note';

interface HighlightRegistry {
  set(name: string, h: unknown): void;
  delete(name: string): void;
}

type HighlightCtor = new (...ranges: Range[]) => unknown;

function registry(): { reg: HighlightRegistry; Highlight: HighlightCtor } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: HighlightCtor }).Highlight;
  if (!css?.highlights || typeof Highlight !== 'function') return null;
  return { reg: css.highlights, Highlight };
}

// Paints `items` inside `root` while mounted; the sets go when the list changes or the view goes.
export function useHighlightPainting(root: React.RefObject<HTMLElement | null>, items: readonly PaintItem[]) {
  useEffect(() => {
    const r = registry();
    const el = root.current;
    if (!r || !el) return;
    const blocks = blockElements(el);
    const byColour: Range[][] = [[], [], [], []];
    const noted: Range[] = [];
    for (const it of items) {
      const range = positionToRange(blocks, it.blockId, it.path, it.start, it.end);
      if (!range) continue;
      byColour[it.color]?.push(range);
      if (it.hasNote) noted.push(range);
    }
    HIGHLIGHT_NAMES.forEach((name, i) => r.reg.set(name, new r.Highlight(...byColour[i])));
    r.reg.set(NOTE_HIGHLIGHT, new r.Highlight(...noted));
    return () => {
      for (const name of HIGHLIGHT_NAMES) r.reg.delete(name);
      r.reg.delete(NOTE_HIGHLIGHT);
    };
  }, [root, items]);
}
