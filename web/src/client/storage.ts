// Web storage that never throws: a storage that is missing, full or refused reads as empty and
// swallows writes.

function store(session: boolean): Storage | null {
  try {
    return session ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
}

export function storageGet(key: string, session = false): string | null {
  try {
    return store(session)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string, session = false): void {
  try {
    store(session)?.setItem(key, value);
  } catch {
    /* a refused write is dropped */
  }
}

export function storageRemove(key: string, session = false): void {
  try {
    store(session)?.removeItem(key);
  } catch {
    /* ignored */
  }
}

// A stored JSON object; anything that is not one reads as {}.
export function storageGetObject(key: string, session = false): Record<string, unknown> {
  const raw = storageGet(key, session);
  if (raw == null) return {};
  try {
    const v: unknown = JSON.parse(raw);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function storageSetObject(key: string, value: Record<string, unknown>, session = false): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  storageSet(key, text, session);
}

export const StorageKeys = {
  intro: 'telv.intro',
  // 'signed_out' while the page shows the sign-in screen: the next start shows its static copy at once.
  signedOutGate: 'telv.gate',
  skeletons: 'telv.skel.v2',
  tutorPanel: 'telv.tutor.panel',
  announcementsSeen: (userId: string) => `telv.announcements.seen.${userId}`,
  // One object for every user, as an older program kept it; read once into the user's own key.
  announcementsSeenLegacy: 'telv.announcements.seen',
  announcementsSession: (userId: string) => `telv.announcements.session.${userId}`,
  previewSlow: 'telv.preview.slow',
  previewFirst: 'telv.preview.first',
  previewAnn: 'telv.preview.ann',
} as const;
