// The community catalogue as the screen reads it: its address parameters, the screen reply with the
// backend's pages passed through (outside input: any member may be missing or of another type), the
// listings, and what the user's library holds of each.
import { arr, formatCount, num, obj, plural, str } from '../../components/study/format';
import { timeOf } from '../library/libraryModel';

export type ListingType = 'flashcard' | 'quiz' | 'mock_exam' | 'deck_pack';
export const LISTING_TYPES: ListingType[] = ['flashcard', 'quiz', 'mock_exam', 'deck_pack'];
export const typeLabels: Record<ListingType, string> = { flashcard: 'Flashcard deck', quiz: 'Practice quiz', mock_exam: 'Mock exam', deck_pack: 'Deck pack' };
export const typeFilterLabels: Record<ListingType, string> = { flashcard: 'Decks', quiz: 'Tests', mock_exam: 'Mock exams', deck_pack: 'Deck packs' };

export type Tab = 'browse' | 'library' | 'mine';

export interface CommunityParams {
  tab: Tab;
  q: string;
  subject: string;
  type: ListingType | '';
  cursor: string;
  listing: string | null;
}

const LISTING_ID = /^[0-9a-fA-F-]{36}$/;
const cut = (v: string | null) => (v ?? '').slice(0, 120);

export function isListingId(v: unknown): v is string {
  return typeof v === 'string' && LISTING_ID.test(v);
}

export function readParams(p: URLSearchParams): CommunityParams {
  const tab = cut(p.get('tab'));
  const type = cut(p.get('type'));
  const listing = cut(p.get('listing'));
  return {
    tab: tab === 'library' || tab === 'mine' ? tab : 'browse',
    q: cut(p.get('q')),
    subject: cut(p.get('subject')),
    type: (LISTING_TYPES as string[]).includes(type) ? (type as ListingType) : '',
    cursor: cut(p.get('cursor')),
    listing: isListingId(listing) ? listing : null,
  };
}

// "/bayanihan" and the non-empty parameters, in their fixed order (browse written as no tab).
export function communityHref(p: Partial<CommunityParams>): string {
  const q = new URLSearchParams();
  if (p.tab && p.tab !== 'browse') q.set('tab', p.tab);
  for (const k of ['q', 'subject', 'type', 'cursor', 'listing'] as const) {
    const v = p[k];
    if (typeof v === 'string' && v !== '') q.set(k, v);
  }
  const s = q.toString();
  return s ? `/bayanihan?${s}` : '/bayanihan';
}

export interface Listing {
  id: string;
  title: string;
  type: ListingType | null;
  itemCount: number;
  deckCount: number;
  downloadCount: number;
  version: number;
  subjectName: string;
  topicName: string;
  author: string;
  description: string;
  createdAt: number;
  status: string | null;
}

export function readListing(v: unknown): Listing | null {
  const o = obj(v);
  if (!isListingId(o.id)) return null;
  const t = o.listing_type;
  return {
    id: o.id,
    title: str(o.title),
    type: (LISTING_TYPES as unknown[]).includes(t) ? (t as ListingType) : null,
    itemCount: Math.max(0, num(o.item_count)),
    deckCount: Math.max(0, num(o.deck_count)),
    downloadCount: Math.max(0, num(o.download_count)),
    version: Math.max(0, Math.trunc(num(o.version))),
    subjectName: str(o.subject_name),
    topicName: str(o.topic_name),
    author: str(o.author_display_name),
    description: str(o.description),
    createdAt: timeOf(o.created_at),
    status: typeof o.status === 'string' ? o.status : null,
  };
}

const LISTED_MAX = 500;
export const readListings = (v: unknown): Listing[] =>
  arr(v)
    .slice(0, LISTED_MAX)
    .map(readListing)
    .filter((l): l is Listing => l !== null);

export interface Shelf {
  subject: string;
  total: number;
  items: Listing[];
}

export type Main = { ok: true; data: Record<string, unknown> } | { ok: false; code: string };

export interface CommunityScreenData {
  exam: { shortName: string } | null;
  held: Record<string, number>;
  main: Main | null;
}

export function readHeld(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, n] of Object.entries(obj(v))) if (isListingId(k) && typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  return out;
}

export function readMain(v: unknown): Main | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = obj(v);
  if (o.ok === true) return { ok: true, data: obj(o.data) };
  return { ok: false, code: str(o.code, 'failed') || 'failed' };
}

export function readScreen(v: unknown): CommunityScreenData {
  const o = obj(v);
  const exam = o.exam !== null && typeof o.exam === 'object' ? obj(o.exam) : null;
  return {
    exam: exam ? { shortName: str(exam.shortName) } : null,
    held: readHeld(o.held),
    main: readMain(o.main),
  };
}

export function readShelves(v: unknown): Shelf[] {
  return arr(v)
    .slice(0, 100)
    .map((x) => {
      const s = obj(x);
      const items = readListings(s.items);
      return { subject: str(s.subject_name), total: Math.max(items.length, num(s.total)), items };
    })
    .filter((s) => s.subject !== '');
}

export type Held = 'available' | 'update' | 'owned';

export function heldState(listing: Pick<Listing, 'id' | 'version'>, held: Record<string, number>): Held {
  if (!Object.prototype.hasOwnProperty.call(held, listing.id)) return 'available';
  return held[listing.id] < listing.version ? 'update' : 'owned';
}

export function itemKind(type: ListingType | null): 'deck' | 'test' | 'pack' {
  if (type === 'deck_pack') return 'pack';
  if (type === 'flashcard') return 'deck';
  return 'test';
}

export function countLine(l: Listing): string {
  if (l.type === 'deck_pack') return `${formatCount(l.deckCount)} ${plural(l.deckCount, 'deck', 'decks')} · ${formatCount(l.itemCount)} ${plural(l.itemCount, 'card', 'cards')}`;
  if (l.type === 'flashcard') return `${formatCount(l.itemCount)} ${plural(l.itemCount, 'card', 'cards')}`;
  return `${formatCount(l.itemCount)} ${plural(l.itemCount, 'question', 'questions')}`;
}

export const downloadsText = (n: number) => `${formatCount(n)} ${plural(n, 'download', 'downloads')}`;

export function statusLine(l: Listing, own: boolean, held: Held): string {
  if (own) return l.status != null && l.status !== 'active' ? `v${l.version} · ${l.status}` : downloadsText(l.downloadCount);
  if (held === 'update') return 'Update available';
  if (held === 'owned') return 'In your library';
  return downloadsText(l.downloadCount);
}

const generalTopics = ['general', 'others', 'other'];

export function placeLine(l: Listing): string {
  const parts: string[] = [];
  if (l.subjectName !== '' && l.subjectName !== 'General') parts.push(l.subjectName);
  if (l.topicName.trim() !== '' && !generalTopics.includes(l.topicName.trim().toLowerCase())) parts.push(l.topicName);
  if (parts.length > 0) return parts.join(' · ');
  return l.author ? `Shared by ${l.author}` : '';
}

export function getLabel(l: Listing, held: Record<string, number>): string {
  const h = heldState(l, held);
  if (h === 'owned') return 'In your Library · Open';
  if (h === 'update') return `Update to v${l.version}`;
  const kind = itemKind(l.type);
  return kind === 'pack' ? 'Get deck pack' : kind === 'deck' ? 'Get deck' : 'Get test';
}

export function updateMessage(l: Listing): string {
  if (l.type === 'deck_pack') {
    return `Brings your copy up to v${l.version}. Decks whose cards changed start their review progress over; the rest keep it. Decks and folders you deleted stay deleted.`;
  }
  const what = l.type === 'flashcard' ? 'review progress on this deck' : 'attempts on this test';
  return `Replaces your copy with v${l.version}. Your ${what} start over; it stays in the same folder.`;
}

// Where a successful get takes the user: the library item (or a deck pack's folder).
export function libraryTarget(kind: unknown, id: unknown): string {
  const withId = (base: string, key: string) => (typeof id === 'string' && id !== '' ? `${base}&${key}=${encodeURIComponent(id)}` : base);
  if (kind === 'pack') return withId('/library?shelf=decks', 'folder');
  if (kind === 'test') return withId('/library?shelf=tests', 'sel');
  return withId('/library?shelf=decks', 'sel');
}

export function shortDate(t: number): string {
  if (!(t > 0)) return '';
  return new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export const REPORT_REASONS: { key: string; label: string }[] = [
  { key: 'inappropriate', label: 'Inappropriate' },
  { key: 'copyright', label: 'Copyright' },
  { key: 'low_quality', label: 'Low quality' },
  { key: 'broken_content', label: 'Broken content' },
  { key: 'spam', label: 'Spam' },
  { key: 'other', label: 'Other' },
];
