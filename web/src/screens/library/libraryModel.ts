// The library reply as the native side hands it over, read defensively (synced documents of other
// devices and older versions may carry anything), and the rules of the library screen that need no
// screen: card statuses, meta lines, creation and due labels, points, folder sets and choices,
// subject chips, search, dialog names and the error texts every library change shows.
import { saveErrorMessage } from '../../client/local';
import { arr, formatCount, num, obj, plural, str, type Obj } from '../../components/study/format';

export type Shelf = 'tests' | 'decks';
export type ItemKind = 'test' | 'deck';

export const kindOfShelf = (shelf: Shelf): ItemKind => (shelf === 'decks' ? 'deck' : 'test');
export const shelfOfKind = (kind: ItemKind): Shelf => (kind === 'deck' ? 'decks' : 'tests');

export interface Subject {
  id: string;
  name: string;
}

export interface LibExam {
  id: string;
  code: string;
  subjects: Subject[];
}

export interface LibFolder {
  id: string;
  kind: ItemKind;
  name: string;
  parentId: string | null;
}

interface LibItemBase {
  id: string;
  title: string;
  subjectId: string | null;
  subjectName: string;
  topicName: string;
  folderId: string | null;
  isNew: boolean;
  published: { listingId: string } | null;
  sourceListingId: string | null;
  createdAt: number;
}

export interface LibTest extends LibItemBase {
  kind: 'test';
  testType: 'quiz' | 'mock_exam';
  questionCount: number;
  attemptCount: number;
  bestCorrect: number | null;
  pointsPossible: number | null;
}

export interface Mastery {
  new: number;
  learning: number;
  almost: number;
  mastered: number;
}

export interface LibDeck extends LibItemBase {
  kind: 'deck';
  cardCount: number;
  due: number;
  mastery: Mastery;
}

export type LibItem = LibTest | LibDeck;

export interface LibraryIndex {
  exams: LibExam[];
  folders: LibFolder[];
  tests: LibTest[];
  decks: LibDeck[];
}

// A question as a test stores it (snake-case keys) and as the editor sends it back (camel case).
export interface OptionForm {
  text: string;
  isCorrect: boolean;
  image: string | null;
}

export type FormType = 'single' | 'sata' | 'select_n';

export interface QuestionForm {
  stem: string;
  type: FormType;
  selectN: number | null;
  stemImage: string | null;
  explanation: string;
  explanationImage: string | null;
  options: OptionForm[];
}

export interface TestDetailData {
  test: LibTest;
  items: QuestionForm[];
  images: Record<string, string>;
  version: string;
  labelStyle: 'letter' | 'number';
  publishedCurrent: boolean;
}

export interface LibCard {
  id: string;
  cardType: 'normal' | 'occlusion';
  front: string;
  back: string;
  state: number;
  stability: number | null;
  due: number;
  firstReviewedAt: number | null;
  updatedAt: number | null;
}

export interface DeckDetailData {
  deck: LibDeck;
  cards: LibCard[];
  images: Record<string, string>;
  publishedCurrent: boolean;
}

export interface LibraryView {
  index: LibraryIndex;
  examId: string | null;
  test: TestDetailData | null;
  deck: DeckDetailData | null;
}

// Ids the screen puts into addresses and requests.
export const ID_PATTERN = /^[A-Za-z0-9_-]{1,100}$/;

export function validId(v: unknown): v is string {
  return typeof v === 'string' && ID_PATTERN.test(v);
}

const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// Epoch milliseconds; a time text (older builds, other clients) is read as a date.
export function timeOf(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.length <= 64) {
    const t = Date.parse(v);
    if (Number.isFinite(t)) return t;
  }
  return 0;
}

// A map of picture names to displayable addresses; anything but text values is left out.
export function readImages(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, u] of Object.entries(obj(v))) if (typeof u === 'string' && k !== '__proto__') out[k] = u;
  return out;
}

function readBase(o: Obj): LibItemBase {
  const published = o.published !== null && typeof o.published === 'object' ? obj(o.published) : null;
  return {
    id: str(o.id),
    title: str(o.title),
    subjectId: textOrNull(o.subjectId),
    subjectName: str(o.subjectName, 'General') || 'General',
    topicName: str(o.topicName),
    folderId: textOrNull(o.folderId),
    isNew: o.isNew === true,
    published: published && typeof published.listingId === 'string' ? { listingId: published.listingId } : null,
    sourceListingId: textOrNull(o.sourceListingId),
    createdAt: timeOf(o.createdAt),
  };
}

export function readTest(v: unknown): LibTest {
  const o = obj(v);
  return {
    ...readBase(o),
    kind: 'test',
    testType: o.testType === 'mock_exam' ? 'mock_exam' : 'quiz',
    questionCount: Math.max(0, num(o.questionCount)),
    attemptCount: Math.max(0, num(o.attemptCount)),
    bestCorrect: numOrNull(o.bestCorrect),
    pointsPossible: numOrNull(o.pointsPossible),
  };
}

export function readDeck(v: unknown): LibDeck {
  const o = obj(v);
  const m = obj(o.mastery);
  return {
    ...readBase(o),
    kind: 'deck',
    cardCount: Math.max(0, num(o.cardCount)),
    due: Math.max(0, num(o.due)),
    mastery: { new: num(m.new), learning: num(m.learning), almost: num(m.almost), mastered: num(m.mastered) },
  };
}

function readFolder(v: unknown): LibFolder | null {
  const o = obj(v);
  if (!validId(o.id)) return null;
  const kind = o.kind === 'deck' || o.kind === 'decks' ? 'deck' : o.kind === 'test' || o.kind === 'tests' ? 'test' : null;
  if (!kind) return null;
  return { id: o.id, kind, name: str(o.name), parentId: textOrNull(o.parentId) };
}

const withId = <T extends { id: string }>(list: T[]): T[] => list.filter((x) => validId(x.id));

export function readIndex(v: unknown): LibraryIndex {
  const o = obj(v);
  return {
    exams: arr(o.exams).map((x) => {
      const e = obj(x);
      return {
        id: str(e.id),
        code: str(e.code),
        subjects: arr(e.subjects)
          .map((s) => ({ id: str(obj(s).id), name: str(obj(s).name) }))
          .filter((s) => s.name !== ''),
      };
    }),
    folders: arr(o.folders).map(readFolder).filter((f): f is LibFolder => f !== null),
    tests: withId(arr(o.tests).map(readTest)),
    decks: withId(arr(o.decks).map(readDeck)),
  };
}

export function readStoredQuestion(v: unknown): QuestionForm {
  const o = obj(v);
  const type: FormType = o.type === 'sata' || o.type === 'select_n' ? o.type : 'single';
  const n = o.select_n ?? o.selectN;
  return {
    stem: str(o.stem),
    type,
    selectN: type === 'select_n' && typeof n === 'number' && Number.isInteger(n) ? n : null,
    stemImage: textOrNull(o.stemImage),
    explanation: str(o.explanation),
    explanationImage: textOrNull(o.explanationImage),
    options: arr(o.options).map((x) => {
      const op = obj(x);
      return { text: str(op.text), isCorrect: op.is_correct === true || op.isCorrect === true, image: textOrNull(op.image) };
    }),
  };
}

export function readTestDetail(v: unknown): TestDetailData | null {
  if (v === null || typeof v !== 'object') return null;
  const o = obj(v);
  const test = readTest(o.test);
  if (!validId(test.id)) return null;
  return {
    test,
    items: arr(o.items).map(readStoredQuestion),
    images: readImages(o.images),
    version: str(o.version),
    labelStyle: o.labelStyle === 'number' ? 'number' : 'letter',
    publishedCurrent: o.publishedCurrent === true,
  };
}

function readCard(v: unknown): LibCard {
  const o = obj(v);
  return {
    id: str(o.id),
    cardType: o.cardType === 'occlusion' ? 'occlusion' : 'normal',
    front: str(o.front),
    back: str(o.back),
    state: num(o.state, 1),
    stability: numOrNull(o.stability),
    due: timeOf(o.due),
    firstReviewedAt: o.firstReviewedAt == null ? null : timeOf(o.firstReviewedAt) || null,
    updatedAt: numOrNull(o.updatedAt),
  };
}

export function readDeckDetail(v: unknown): DeckDetailData | null {
  if (v === null || typeof v !== 'object') return null;
  const o = obj(v);
  const deck = readDeck(o.deck);
  if (!validId(deck.id)) return null;
  return {
    deck,
    cards: arr(o.cards)
      .map(readCard)
      .filter((c) => c.id !== ''),
    images: readImages(o.images),
    publishedCurrent: o.publishedCurrent === true,
  };
}

export function readLibrary(v: unknown): LibraryView {
  const o = obj(v);
  return {
    index: readIndex(o.index),
    examId: textOrNull(o.examId),
    test: readTestDetail(o.test),
    deck: readDeckDetail(o.deck),
  };
}

// --- Cards ------------------------------------------------------------------------------------

export type CardStatus = 'new' | 'learning' | 'almost' | 'mastered';

export function cardStatus(c: { state: number; stability: number | null; firstReviewedAt: number | null }): CardStatus {
  if (c.state === 2) return c.stability != null && c.stability >= 21 ? 'mastered' : 'almost';
  if (c.firstReviewedAt == null) return 'new';
  return 'learning';
}

export const statusWord: Record<CardStatus, string> = { new: 'New', learning: 'Learning', almost: 'Almost', mastered: 'Mastered' };

const DAY = 86_400_000;
const HOUR = 3_600_000;
const weekdays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
const months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

const monthDay = (t: number) => {
  const d = new Date(t);
  return `${months[d.getMonth()]} ${d.getDate()}`;
};

export function dueLabel(c: { due: number; firstReviewedAt: number | null }, now: number): string {
  if (c.firstReviewedAt == null) return '';
  if (c.due <= now) return 'DUE';
  const days = Math.round((c.due - now) / DAY);
  if (days <= 0) return 'TODAY';
  if (days === 1) return 'TOMORROW';
  if (days < 30) return `IN ${days}D`;
  return monthDay(c.due);
}

export function creationLabel(createdAt: number, now: number): string {
  const age = now - createdAt;
  if (age < HOUR) return 'JUST NOW';
  if (age < DAY) return `${Math.floor(age / HOUR)}H AGO`;
  if (age < 7 * DAY) return weekdays[new Date(createdAt).getDay()];
  return monthDay(createdAt);
}

// --- Meta lines and points ----------------------------------------------------------------------

export function deckMeta(d: Pick<LibDeck, 'cardCount' | 'mastery'>): string {
  const n = d.cardCount;
  const pastNew = d.mastery.learning + d.mastery.almost + d.mastery.mastered > 0;
  const cards = `${formatCount(n)} ${plural(n, 'CARD', 'CARDS')}`;
  return pastNew ? `${cards} · ${formatCount(d.mastery.mastered)}/${formatCount(n)} MASTERED` : `${cards} · NOT STARTED`;
}

export function testPercent(best: number, possible: number): number {
  return possible > 0 ? Math.round((100 * best) / possible) : 0;
}

export function testMeta(t: Pick<LibTest, 'questionCount' | 'attemptCount' | 'bestCorrect' | 'pointsPossible'>): string {
  const q = `${formatCount(t.questionCount)} Q`;
  if (t.attemptCount <= 0) return `${q} · NOT TAKEN YET`;
  const possible = t.pointsPossible ?? t.questionCount;
  const best = t.bestCorrect ?? 0;
  const a = t.attemptCount;
  return `${q} · BEST ${formatCount(best)}/${formatCount(possible)} · ${testPercent(best, possible)}% · ${formatCount(a)} ${plural(a, 'ATTEMPT', 'ATTEMPTS')}`;
}

export function correctCount(q: QuestionForm): number {
  return q.options.reduce((n, o) => n + (o.isCorrect ? 1 : 0), 0);
}

export function questionPoints(q: QuestionForm): number {
  let p = 1;
  if (q.type === 'sata') p = correctCount(q);
  else if (q.type === 'select_n') p = q.selectN ?? correctCount(q);
  return Math.max(1, p);
}

export function testPointsTotal(pointsPossible: number | null, items: readonly QuestionForm[]): number {
  if (pointsPossible != null) return pointsPossible;
  return items.reduce((n, q) => n + questionPoints(q), 0);
}

// --- Folders ------------------------------------------------------------------------------------

// Folders by parent (null: the root), in listing order. A parent that is not listed (deleted, or of
// another kind) leaves the folder at the root, and so does the first folder of a loop that synced
// data may hold, so that every folder is reachable from the root exactly once.
export function childrenOf(folders: readonly LibFolder[]): Map<string | null, LibFolder[]> {
  const ids = new Set(folders.map((f) => f.id));
  const out = new Map<string | null, LibFolder[]>();
  const add = (parent: string | null, f: LibFolder) => {
    const list = out.get(parent);
    if (list) list.push(f);
    else out.set(parent, [f]);
  };
  for (const f of folders) add(f.parentId != null && ids.has(f.parentId) && f.parentId !== f.id ? f.parentId : null, f);
  const reached = new Set<string>();
  const reach = (from: string | null) => {
    const queue = [from];
    while (queue.length) {
      for (const c of out.get(queue.pop()!) ?? []) {
        if (!reached.has(c.id)) {
          reached.add(c.id);
          queue.push(c.id);
        }
      }
    }
  };
  reach(null);
  for (const f of folders) {
    if (reached.has(f.id) || f.parentId == null) continue;
    const siblings = out.get(f.parentId);
    if (siblings) out.set(f.parentId, siblings.filter((s) => s.id !== f.id));
    add(null, f);
    reached.add(f.id);
    reach(f.id);
  }
  return out;
}

// The folder and every folder below it. Synced data may hold a loop; each folder is taken once.
export function folderSet(folders: readonly LibFolder[], id: string, children = childrenOf(folders)): Set<string> {
  const set = new Set<string>([id]);
  const queue = [id];
  while (queue.length) {
    const at = queue.pop()!;
    for (const c of children.get(at) ?? []) {
      if (!set.has(c.id)) {
        set.add(c.id);
        queue.push(c.id);
      }
    }
  }
  return set;
}

export interface FolderChoice {
  id: string;
  name: string;
  depth: number;
}

export const MAX_FOLDER_DEPTH = 12;

// Where a move can go: depth first from the shelf's root folders, children in listing order, at
// most 12 levels, leaving out `exclude` (a folder's own subtree when that folder moves).
export function folderChoices(folders: readonly LibFolder[], kind: ItemKind, exclude: ReadonlySet<string> = new Set()): FolderChoice[] {
  const own = folders.filter((f) => f.kind === kind);
  const children = childrenOf(own);
  const out: FolderChoice[] = [];
  const seen = new Set<string>();
  const visit = (list: LibFolder[], depth: number) => {
    if (depth >= MAX_FOLDER_DEPTH) return;
    for (const f of list) {
      if (exclude.has(f.id) || seen.has(f.id)) continue;
      seen.add(f.id);
      out.push({ id: f.id, name: f.name, depth });
      visit(children.get(f.id) ?? [], depth + 1);
    }
  };
  visit(children.get(null) ?? [], 0);
  return out;
}

export const choiceIndent = (depth: number) => 14 + 18 * depth;

// --- Subjects and search --------------------------------------------------------------------------

export function subjectChips(items: readonly { subjectName: string }[]): string[] {
  const seen: string[] = [];
  for (const it of items) if (!seen.includes(it.subjectName)) seen.push(it.subjectName);
  const general = seen.indexOf('General');
  if (general >= 0) seen.push(...seen.splice(general, 1));
  return seen.length >= 2 ? seen : [];
}

// What a search looks in, lower-cased.
export function searchText(item: { title: string; subjectName: string; topicName: string }): string {
  return `${item.title} ${item.subjectName} ${item.topicName}`.toLowerCase();
}

export function matchesSearch(item: { title: string; subjectName: string; topicName: string }, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || searchText(item).includes(q);
}

// --- Names in dialogs -----------------------------------------------------------------------------

export function normalizeName(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

export function nameValid(text: string, limit: number, initial: string): boolean {
  const n = normalizeName(text);
  const length = Array.from(n).length;
  return length >= 1 && length <= limit && n !== initial;
}

// --- Texts ---------------------------------------------------------------------------------------

const libraryMessages: Record<string, string> = {
  changed: 'This changed on another device. Reload to see the latest, then try again.',
  not_found: 'That item is gone — it may have been deleted on another device.',
  bad_image: "That picture can't be used. Try a JPEG, PNG or WebP image.",
  too_large: "That's too large to upload.",
  display_name_required: 'Set a display name in Settings before publishing.',
  publish_quota_reached: "You've published a lot recently — try again later.",
  listing_unavailable: 'That listing is no longer available.',
  listing_suspended: "This listing is under review and can't be changed.",
  checksum_mismatch: 'That download is damaged. Try again later.',
  unreadable_package: 'That download is damaged. Try again later.',
  empty_package: 'That download is damaged. Try again later.',
  newer_format: 'Update the TELV app — this needs a newer version.',
  empty: 'Add some questions or cards first.',
  no_exam: 'Pick an exam in Study before publishing.',
  bayanihan_unavailable: "That isn't available right now. Try again later.",
  blobs_unavailable: "That isn't available right now. Try again later.",
};

const invalidReasons: Record<string, string> = {
  cycle: "A folder can't go inside itself.",
  unknown_image: "A picture didn't upload. Remove it and add it again.",
  deck_full: 'This deck is full.',
  empty: 'Write something on the card first.',
};

const has = (o: Record<string, string>, k: string) => Object.prototype.hasOwnProperty.call(o, k);

export function libraryErrorText(code: string, reason?: string | null): string {
  if (code === 'invalid') {
    if (typeof reason === 'string' && has(invalidReasons, reason)) return invalidReasons[reason];
    if (typeof reason === 'string' && reason.trim() !== '' && reason.length < 160) return reason;
    return 'Check your entries and try again.';
  }
  return has(libraryMessages, code) ? libraryMessages[code] : saveErrorMessage(code);
}

// --- Previews ------------------------------------------------------------------------------------

const markdownImage = /!\[[^\]\n]*\]\([^)\n]*\)/g;

// One line of a markdown text for lists: pictures as "🖼" (or removed), white space collapsed.
export function textPreview(text: string, picture: string): string {
  return text.replace(markdownImage, picture).replace(/\s+/g, ' ').trim();
}

export function questionPreview(stem: string): string {
  return textPreview(stem, '🖼') || '(picture)';
}

export function cardPreview(text: string): string {
  return textPreview(text, '🖼') || '—';
}

export function typeWords(q: Pick<QuestionForm, 'type' | 'selectN'>): string {
  if (q.type === 'sata') return 'Select all that apply';
  if (q.type === 'select_n') return `Select ${q.selectN ?? ''}`.trim();
  return 'Single answer';
}

export function countText(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${plural(n, one, many)}`;
}

// A card picture goes in at the cursor as `![](<path>)` and a newline, on a line of its own.
export function insertPictureText(text: string, cursor: number, path: string): { text: string; cursor: number } {
  const at = Math.max(0, Math.min(text.length, cursor));
  const before = text.slice(0, at);
  const insert = `${before.length > 0 && !before.endsWith('\n') ? '\n' : ''}![](${path})\n`;
  return { text: before + insert + text.slice(at), cursor: at + insert.length };
}
