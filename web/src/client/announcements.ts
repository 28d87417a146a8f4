// Announcements from the operators: which of the backend's list this program shows, their call-to-action
// addresses, banner addresses and the per-user memory of what was seen. Every field comes from outside
// and may be missing or of another type.
import { safeInAppPath } from './paths';
import { StorageKeys, storageGet, storageGetObject, storageSet, storageSetObject } from './storage';

export type Severity = 'critical' | 'warning' | 'info';

export interface AnnouncementCta {
  label: string;
  url: string;
}

export interface ShownAnnouncement {
  id: string;
  title: string;
  body: string;
  severity: Severity;
  bannerPath: string | null;
  ctas: AnnouncementCta[];
  repeatEveryLaunch: boolean;
  targeted: boolean;
  version: string;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

function versionPart(p: string | undefined): number {
  return p !== undefined && /^\d+$/.test(p) ? Number(p) : 0;
}

// Compares the first three numeric parts of two versions; "-beta" and "+build" parts count as 0.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.+-]/);
  const pb = b.split(/[.+-]/);
  for (let i = 0; i < 3; i++) {
    const d = versionPart(pa[i]) - versionPart(pb[i]);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

const MARK = '\u0000';

// The address of a call-to-action button, or null: an in-app path that `safeInAppPath` keeps as it
// is, or an absolute https address in its normalised form.
export function safeCtaUrl(text: unknown): string | null {
  if (typeof text !== 'string' || text.length === 0 || text.length > 2048) return null;
  // Controls (C0, DEL and C1), spaces and line breaks never belong in an address.
  if (/[\u0000-\u0020\u007f-\u009f]/.test(text)) return null;
  if (text.startsWith('/')) return safeInAppPath(text, MARK) === text ? text : null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === 'https:' ? url.href : null;
}

export const ANNOUNCEMENT_BUCKET = '/storage/v1/object/public/telv-announcements/';

// The public address of a banner in the announcements bucket; empty, "." and ".." segments are left out,
// so a path cannot climb out of the bucket.
export function announcementImageUrl(base: string, path: string): string {
  const segments = path
    .split('/')
    .filter((s) => s !== '' && s !== '.' && s !== '..')
    .map((s) => encodeURIComponent(s));
  return base.replace(/\/+$/, '') + ANNOUNCEMENT_BUCKET + segments.join('/');
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

// A bound of the program's version: absent (null, missing, empty text), a version text, or unusable.
function bound(v: unknown): { kind: 'none' } | { kind: 'text'; value: string } | { kind: 'bad' } {
  if (v === undefined || v === null) return { kind: 'none' };
  if (typeof v !== 'string') return { kind: 'bad' };
  return v.trim() === '' ? { kind: 'none' } : { kind: 'text', value: v.trim() };
}

function cleanCtas(v: unknown): AnnouncementCta[] {
  if (!Array.isArray(v)) return [];
  const out: AnnouncementCta[] = [];
  for (const c of v) {
    if (!isObj(c)) continue;
    const label = typeof c.label === 'string' ? c.label.trim() : '';
    const url = safeCtaUrl(c.url);
    if (label !== '' && url !== null) out.push({ label, url });
  }
  return out;
}

function severityOf(v: unknown): Severity {
  return v === 'critical' || v === 'warning' ? v : 'info';
}

const severityRank: Record<Severity, number> = { critical: 0, warning: 1, info: 2 };

function keep(a: Obj, nowMs: number, version: string | null): boolean {
  const platform = a.target_platform === undefined || a.target_platform === null ? 'all' : a.target_platform;
  if (platform !== 'all' && platform !== 'desktop') return false;
  const min = bound(a.min_app_version);
  const max = bound(a.max_app_version);
  if (min.kind === 'bad' || max.kind === 'bad') return false;
  if (min.kind === 'text' || max.kind === 'text') {
    // Version bounds are meant for one program: only "desktop" announcements may carry them.
    if (platform !== 'desktop' || version === null) return false;
    if (min.kind === 'text' && compareVersions(version, min.value) < 0) return false;
    if (max.kind === 'text' && compareVersions(version, max.value) > 0) return false;
  }
  if (typeof a.ends_at === 'string') {
    const end = Date.parse(a.ends_at);
    if (Number.isFinite(end) && end <= nowMs) return false;
  }
  return typeof a.id === 'string' && a.id !== '';
}

// The announcements of `list` that this program shows now, in the order they are shown.
export function selectAnnouncements(list: unknown, now: Date | number, version: string | null): ShownAnnouncement[] {
  if (!Array.isArray(list)) return [];
  const nowMs = typeof now === 'number' ? now : now.getTime();
  const out: ShownAnnouncement[] = [];
  for (const raw of list) {
    if (!isObj(raw) || !keep(raw, nowMs, version)) continue;
    const banner = raw.banner_image_path;
    out.push({
      id: raw.id as string,
      title: text(raw.title),
      body: text(raw.body),
      severity: severityOf(raw.severity),
      bannerPath: typeof banner === 'string' && banner !== '' ? banner : null,
      ctas: cleanCtas(raw.ctas),
      repeatEveryLaunch: raw.repeat_every_launch === true,
      targeted: Array.isArray(raw.target_exam_ids) && raw.target_exam_ids.length > 0,
      version: text(raw.updated_at),
    });
  }
  return out.sort((a, b) => {
    if (a.targeted !== b.targeted) return a.targeted ? -1 : 1;
    const s = severityRank[a.severity] - severityRank[b.severity];
    if (s !== 0) return s;
    if (a.version === b.version) return 0;
    return a.version > b.version ? -1 : 1;
  });
}

export const severityWords: Record<Severity, { word: string; tone: 'info' | 'warn' | 'bad' }> = {
  info: { word: 'Notice', tone: 'info' },
  warning: { word: 'Important', tone: 'warn' },
  critical: { word: 'Urgent', tone: 'bad' },
};

// The seen object of one kind for one user: announcement id → version seen. An older program kept
// one object for every user; it becomes this user's when the user has none yet.
export function readSeen(userId: string, session: boolean): Record<string, unknown> {
  if (session) return storageGetObject(StorageKeys.announcementsSession(userId), true);
  const key = StorageKeys.announcementsSeen(userId);
  if (storageGet(key) === null) {
    const legacy = storageGet(StorageKeys.announcementsSeenLegacy);
    if (legacy !== null) storageSet(key, legacy);
  }
  return storageGetObject(key);
}

export function isUnread(a: ShownAnnouncement, userId: string): boolean {
  return readSeen(userId, a.repeatEveryLaunch)[a.id] !== a.version;
}

export function markSeen(a: ShownAnnouncement, userId: string): void {
  const seen = readSeen(userId, a.repeatEveryLaunch);
  if (seen[a.id] === a.version) return;
  seen[a.id] = a.version;
  if (a.repeatEveryLaunch) storageSetObject(StorageKeys.announcementsSession(userId), seen, true);
  else storageSetObject(StorageKeys.announcementsSeen(userId), seen);
}

// Announcements shown automatically in this page load, per user and version: each opens by itself
// until it has been on screen once. A dialog that a redirect takes away at once (Home sending a new
// user to the setup) has not been seen.
const shownThisPage = new Set<string>();
const pageKey = (a: ShownAnnouncement, userId: string) => JSON.stringify([userId, a.id, a.version]);

export function pendingAutomatic(list: readonly ShownAnnouncement[], userId: string): ShownAnnouncement[] {
  return list.filter((a) => !shownThisPage.has(pageKey(a, userId)) && isUnread(a, userId));
}

export function noteShown(a: ShownAnnouncement, userId: string): void {
  shownThisPage.add(pageKey(a, userId));
}

// Whether an announcements dialog is on screen; the update offer waits for it to close.
let dialogsOpen = 0;

export const announcementsDialog = {
  opened(): () => void {
    dialogsOpen += 1;
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      dialogsOpen -= 1;
    };
  },
  isOpen: () => dialogsOpen > 0,
};
