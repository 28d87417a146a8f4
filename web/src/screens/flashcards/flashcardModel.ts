// Flashcard sittings as the native side hands them over, read defensively, and the rules of the
// review and cram screens that need no screen: card sides, picture masks, the review ledger, the
// longest run and the seeds.
import { arr, num, obj, str } from '../../components/study/format';
import { readImages, timeOf } from '../library/libraryModel';

export type Direction = 'forward' | 'reverse' | 'mixed';
export const directionLabels: Record<Direction, string> = { forward: 'Front first', reverse: 'Back first', mixed: 'Mixed' };

export function readDirection(v: unknown): Direction {
  return v === 'reverse' || v === 'mixed' ? v : 'forward';
}

export interface Scope {
  kind: 'deck' | 'folder' | 'all';
  id: string | null;
}

export interface SittingCard {
  id: string;
  front: string;
  back: string;
  cardType: 'normal' | 'occlusion';
  occlusionImagePath: string | null;
  occlusionMaskJson: string | null;
  targetMaskId: string | null;
  deckTitle: string;
  lastReview: unknown;
  state: number;
  stability: number | null;
}

function readScope(v: unknown): Scope {
  const o = obj(v);
  const kind = o.kind === 'deck' || o.kind === 'folder' ? o.kind : 'all';
  return { kind, id: typeof o.id === 'string' ? o.id : null };
}

const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

export function readSittingCard(v: unknown): SittingCard {
  const o = obj(v);
  return {
    id: str(o.id),
    front: str(o.front),
    back: str(o.back),
    cardType: o.cardType === 'occlusion' ? 'occlusion' : 'normal',
    occlusionImagePath: textOrNull(o.occlusionImagePath),
    occlusionMaskJson: typeof o.occlusionMaskJson === 'string' ? o.occlusionMaskJson : null,
    targetMaskId: textOrNull(o.targetMaskId),
    deckTitle: str(o.deckTitle),
    // Sent back as it was loaded, so that the native side can tell a grade made elsewhere meanwhile.
    lastReview: o.lastReview === undefined ? null : o.lastReview,
    state: num(o.state, 1),
    stability: typeof o.stability === 'number' && Number.isFinite(o.stability) ? o.stability : null,
  };
}

const MAX_CARDS = 300;
const cardsOf = (v: unknown) =>
  arr(v)
    .slice(0, MAX_CARDS)
    .map(readSittingCard)
    .filter((c) => c.id !== '');

export interface ReviewPass {
  label: string;
  scope: Scope;
  cards: SittingCard[];
  total: number;
  images: Record<string, string>;
  direction: Direction;
}

export function readReview(v: unknown): ReviewPass {
  const o = obj(v);
  const cards = cardsOf(o.cards);
  return {
    label: str(o.label),
    scope: readScope(o.scope),
    cards,
    total: Math.max(cards.length, num(o.total)),
    images: readImages(o.images),
    direction: readDirection(o.direction),
  };
}

export interface CramBatch {
  label: string;
  scope: Scope;
  cards: SittingCard[];
  images: Record<string, string>;
  total: number;
  seen: number;
  left: number;
  nextAfter: string | null;
  seed: string;
  direction: Direction;
  passingPercent: number;
}

export function readCram(v: unknown): CramBatch {
  const o = obj(v);
  const s = obj(o.sitting);
  const cards = cardsOf(s.cards);
  const p = num(o.passingPercent, 70);
  return {
    label: str(s.label),
    scope: readScope(s.scope),
    cards,
    images: readImages(s.images),
    total: Math.max(0, num(s.total)),
    seen: Math.max(0, num(s.seen)),
    left: Math.max(0, num(s.left)),
    nextAfter: textOrNull(s.nextAfter),
    seed: str(o.seed),
    direction: readDirection(o.direction),
    passingPercent: p >= 0 && p <= 100 ? p : 70,
  };
}

// 32-bit FNV-1a over the UTF-16 code units of the text.
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

// Whether a card shows its back first. A picture card never does.
export function isReversed(card: Pick<SittingCard, 'id' | 'cardType'>, direction: Direction, seed: number): boolean {
  if (card.cardType === 'occlusion') return false;
  if (direction === 'reverse') return true;
  if (direction === 'mixed') return (fnv1a(`${card.id}:${seed}`) & 1) === 1;
  return false;
}

export const randomSeed = () => Math.floor(Math.random() * 2 ** 31);

// A cram seed for the address: 16 hex digits of a random UUID.
export function freshCramSeed(uuid: string = crypto.randomUUID()): string {
  return uuid.replace(/-/g, '').slice(0, 16);
}

export function cramUrl(kind: 'deck' | 'folder', id: string, seed?: string | null, after?: string | null): string {
  let url = `/flashcards/cram?${kind}=${encodeURIComponent(id)}`;
  if (seed) url += `&seed=${encodeURIComponent(seed)}`;
  if (after) url += `&after=${encodeURIComponent(after)}`;
  return url;
}

// --- Picture masks -------------------------------------------------------------------------------

export interface MaskRegion {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  answer: string | null;
}

export const MASK_TEXT_MAX = 65_536;
const MASK_REGIONS_MAX = 200;

const fraction = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null);

// The regions of a synced mask text. Anything unreadable means no regions; a region without a text
// id, with a coordinate that is not a number, or repeating an id already read is left out. The text
// is capped before parsing and only its top two levels are looked at.
export function parseMask(text: unknown): MaskRegion[] {
  if (typeof text !== 'string' || text.length === 0 || text.length > MASK_TEXT_MAX) return [];
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch {
    return [];
  }
  const regions = obj(root).regions;
  if (!Array.isArray(regions)) return [];
  const out: MaskRegion[] = [];
  const seen = new Set<string>();
  for (const r of regions) {
    if (out.length >= MASK_REGIONS_MAX) break;
    const o = obj(r);
    if (typeof o.id !== 'string' || o.id === '' || seen.has(o.id)) continue;
    const x = fraction(o.x);
    const y = fraction(o.y);
    const w = fraction(o.w);
    const h = fraction(o.h);
    if (x == null || y == null || w == null || h == null) continue;
    seen.add(o.id);
    out.push({ id: o.id, x, y, w, h, answer: typeof o.answer === 'string' && o.answer.trim() !== '' ? o.answer : null });
  }
  return out;
}

// --- Review ledger -------------------------------------------------------------------------------

export interface GradeResult {
  state: number;
  stability: number | null;
  due: number | null;
  returns: string;
}

export function readGradeResult(v: unknown): GradeResult {
  const o = obj(v);
  return {
    state: num(o.state, 1),
    stability: typeof o.stability === 'number' && Number.isFinite(o.stability) ? o.stability : null,
    due: o.due == null ? null : timeOf(o.due) || null,
    returns: str(o.returns),
  };
}

export interface Graded {
  card: SittingCard;
  rating: 1 | 2 | 3 | 4;
  result: GradeResult;
}

const mastered = (c: { state: number; stability: number | null }) => c.state === 2 && c.stability != null && c.stability >= 21;

export interface Ledger {
  counts: [number, number, number, number];
  returns: string | null;
  mastered: number;
}

export function ledgerOf(graded: readonly Graded[]): Ledger {
  const counts: [number, number, number, number] = [0, 0, 0, 0];
  let soonest: Graded | null = null;
  let newlyMastered = 0;
  for (const g of graded) {
    counts[g.rating - 1] += 1;
    if (g.result.due != null && (soonest == null || g.result.due < (soonest.result.due as number))) soonest = g;
    if (!mastered(g.card) && mastered(g.result)) newlyMastered += 1;
  }
  return { counts, returns: soonest && soonest.result.returns !== '' ? soonest.result.returns : null, mastered: newlyMastered };
}

// The longest stretch of consecutive "Got it" answers.
export function longestRun(answers: readonly boolean[]): number {
  let best = 0;
  let run = 0;
  for (const a of answers) {
    run = a ? run + 1 : 0;
    if (run > best) best = run;
  }
  return best;
}

export function minutesSeconds(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}
