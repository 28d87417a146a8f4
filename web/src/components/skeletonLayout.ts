// Measured skeleton layouts: after a page has been shown, its boxes are recorded so that its next
// loading state replays the same shape.
import { StorageKeys, storageGetObject, storageSetObject } from '../client/storage';

export const enum BoxKind {
  Card = 0,
  Tint = 1,
  Control = 2,
  Text = 3,
}

export type SkelBox = [kind: number, x: number, y: number, w: number, h: number, r: number];

export interface SkelLayout {
  w: number;
  h: number;
  cls: string;
  boxes: SkelBox[];
}

export const MAX_BOXES = 600;

export function readLayouts(): Record<string, SkelLayout> {
  const all = storageGetObject(StorageKeys.skeletons);
  const out: Record<string, SkelLayout> = {};
  for (const [k, v] of Object.entries(all)) {
    const l = v as Partial<SkelLayout> | null;
    if (l && typeof l.w === 'number' && typeof l.h === 'number' && Array.isArray(l.boxes)) {
      out[k] = { w: l.w, h: l.h, cls: typeof l.cls === 'string' ? l.cls : '', boxes: l.boxes as SkelBox[] };
    }
  }
  return out;
}

export function readLayout(key: string): SkelLayout | null {
  return readLayouts()[key] ?? null;
}

const controlSelector =
  "button, input, select, textarea, img, svg, canvas, video, iframe, [role='progressbar'], .btn, .btn-ghost, .chip, .row-act, .pill, .tag, .seg, .icon-btn, .meter-track";

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function transparent(c: string): boolean {
  if (!c || c === 'transparent') return true;
  const m = /^rgba\(([^)]+)\)$/.exec(c.replace(/\s+/g, ''));
  if (m) {
    const parts = m[1].split(/[,/]/);
    return Number(parts[3]) === 0;
  }
  return false;
}

function intersect(a: Rect, b: Rect): Rect {
  return {
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  };
}

function empty(r: Rect): boolean {
  return r.right <= r.left || r.bottom <= r.top;
}

class Aborted extends Error {}

// Measures one page container; null when a scrolled element is met or nothing was found.
export function measureContainer(container: HTMLElement): SkelLayout | null {
  const win = container.ownerDocument.defaultView;
  if (!win) return null;
  const base = container.getBoundingClientRect();
  const limit = base.top + 2.5 * win.innerHeight;
  const boxes: SkelBox[] = [];

  let bg = 'transparent';
  for (let el: Element | null = container; el; el = el.parentElement) {
    const c = win.getComputedStyle(el).backgroundColor;
    if (!transparent(c)) {
      bg = c;
      break;
    }
  }

  const add = (kind: number, r: Rect, radius: number) => {
    if (boxes.length >= MAX_BOXES) return;
    const w = r.right - r.left;
    const h = r.bottom - r.top;
    if (w < 2 || h < 2) return;
    const cap = kind === BoxKind.Text ? 0 : Math.min(radius, h / 2, w / 2);
    boxes.push([kind, Math.round(r.left - base.left), Math.round(r.top - base.top), Math.round(w), Math.round(h), Math.round(cap)]);
  };

  const addTextLines = (node: Text, clip: Rect) => {
    const range = node.ownerDocument.createRange();
    range.selectNodeContents(node);
    for (const lr of Array.from(range.getClientRects())) {
      if (lr.top < clip.top || lr.bottom > clip.bottom + 2) continue;
      const r: Rect = { left: Math.max(lr.left, clip.left), right: Math.min(lr.right, clip.right), top: lr.top, bottom: lr.bottom };
      if (empty(r)) continue;
      const prev = boxes[boxes.length - 1];
      if (prev && prev[0] === BoxKind.Text) {
        const px = prev[1] + base.left;
        const py = prev[2] + base.top;
        const prevCentre = py + prev[4] / 2;
        const centre = (r.top + r.bottom) / 2;
        const gap = r.left - (px + prev[3]);
        if (Math.abs(prevCentre - centre) <= 3 && gap >= -2 && gap <= 10) {
          const top = Math.min(py, r.top);
          const bottom = Math.max(py + prev[4], r.bottom);
          prev[3] = Math.round(Math.max(px + prev[3], r.right) - px);
          prev[2] = Math.round(top - base.top);
          prev[4] = Math.round(bottom - top);
          continue;
        }
      }
      add(BoxKind.Text, r, 0);
    }
  };

  const walk = (el: Element, clip: Rect, inherited: string) => {
    if (boxes.length >= MAX_BOXES) return;
    const cs = win.getComputedStyle(el);
    if (el !== container) {
      if (el.classList.contains('sr-only') || cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0' || cs.position === 'fixed') return;
      if (el instanceof SVGElement && el.getAttribute('aria-hidden') === 'true') return;
    }
    const rect = el.getBoundingClientRect();
    if (rect.top - base.top > limit - base.top) return;
    let own = inherited;
    if (el !== container) {
      const r = intersect(rect, clip);
      if (el.matches(controlSelector)) {
        if (!empty(r)) add(BoxKind.Control, r, parseFloat(cs.borderTopLeftRadius) || 0);
        return;
      }
      if (!empty(r)) {
        const bordered = parseFloat(cs.borderTopWidth) > 0 && cs.borderTopStyle !== 'none' && parseFloat(cs.borderLeftWidth) > 0 && cs.borderLeftStyle !== 'none';
        const colour = cs.backgroundColor;
        if (bordered) add(BoxKind.Card, r, parseFloat(cs.borderTopLeftRadius) || 0);
        else if ((!transparent(colour) && colour !== inherited) || (cs.backgroundImage && cs.backgroundImage !== 'none')) add(BoxKind.Tint, r, parseFloat(cs.borderTopLeftRadius) || 0);
      }
      if (!transparent(cs.backgroundColor)) own = cs.backgroundColor;
    }
    let childClip = clip;
    if (cs.overflow !== 'visible' || cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
      if (el.scrollTop > 4) throw new Aborted();
      childClip = intersect(clip, rect);
    }
    for (const child of Array.from(el.childNodes)) {
      if (boxes.length >= MAX_BOXES) return;
      if (child.nodeType === 3) {
        if ((child.textContent ?? '').trim() !== '') addTextLines(child as Text, childClip);
      } else if (child.nodeType === 1) {
        walk(child as Element, childClip, own);
      }
    }
  };

  try {
    walk(container, { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity }, bg);
  } catch (e) {
    if (e instanceof Aborted) return null;
    throw e;
  }
  if (boxes.length === 0) return null;
  return { w: Math.round(base.width), h: Math.round(base.height), cls: container.className, boxes };
}

// Records every page container on display into "telv.skel.v2" (at most once per 2 s, after 500 ms of
// quiet). Runs for the page's whole life.
export function startSkeletonRecorder(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = 0;
  const record = () => {
    timer = null;
    const containers = Array.from(document.querySelectorAll<HTMLElement>('[data-skel-page]')).filter((c) => !c.classList.contains('skel-page'));
    if (containers.length === 0) return;
    const since = Date.now() - last;
    if (since < 2000) {
      timer = setTimeout(record, 2000 - since);
      return;
    }
    if (document.visibilityState !== 'visible' || window.scrollY > 4 || document.documentElement.scrollTop > 4) return;
    last = Date.now();
    const layouts: Record<string, unknown> = storageGetObject(StorageKeys.skeletons);
    for (const c of containers) {
      const key = c.getAttribute('data-skel-page');
      if (!key) continue;
      let layout: SkelLayout | null = null;
      try {
        layout = measureContainer(c);
      } catch {
        layout = null;
      }
      if (layout) layouts[key] = layout;
    }
    storageSetObject(StorageKeys.skeletons, layouts);
  };
  const poke = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(record, 500);
  };
  const observer = new MutationObserver(poke);
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  window.addEventListener('resize', poke);
  return () => {
    observer.disconnect();
    window.removeEventListener('resize', poke);
    if (timer) clearTimeout(timer);
  };
}
