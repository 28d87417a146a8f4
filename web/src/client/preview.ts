// The browser preview: outside the shell the page runs on sample replies so that screens can be
// designed in a plain browser. Query parameters of the first address steer the samples; the switches
// that must survive in-page navigation are kept in session storage.
import { StorageKeys, storageGet, storageRemove, storageSet } from './storage';
import type { AccountStatus } from './account-types';

export const PREVIEW_DELAY_MS = 1500;

function params(): URLSearchParams {
  try {
    return new URLSearchParams(window.location.search);
  } catch {
    return new URLSearchParams();
  }
}

// Reads the switches of the current address once and stores the session-wide ones.
export function applyPreviewSwitches(): void {
  const p = params();
  const slow = p.get('slow');
  if (slow === '1') storageSet(StorageKeys.previewSlow, '1', true);
  else if (slow === '0') storageRemove(StorageKeys.previewSlow, true);
  const first = p.get('first');
  if (first != null) storageSet(StorageKeys.previewFirst, first, true);
  const ann = p.get('ann');
  if (ann != null) storageSet(StorageKeys.previewAnn, ann, true);
}

export function previewSlow(): boolean {
  return storageGet(StorageKeys.previewSlow, true) === '1';
}

export function previewFlag(name: 'empty' | 'remote' | 'update'): string | null {
  return params().get(name);
}

export function previewFirst(): string | null {
  return storageGet(StorageKeys.previewFirst, true);
}

export function previewDelay(): Promise<void> {
  return previewSlow() ? new Promise((r) => setTimeout(r, PREVIEW_DELAY_MS)) : Promise.resolve();
}

const sampleUser = { id: 'preview-user', email: 'reviewer@example.com', name: 'Ana Reyes', provider: 'google' };

export function previewAccount(): AccountStatus {
  const state = params().get('access') ?? 'ready';
  if (state === 'signed_out') return { user: null, access: { state: 'signed_out' } };
  const access: AccountStatus['access'] = { state };
  if (state === 'update_required') access.min_version = '0.2.0';
  if (state === 'error') access.code = 'failed';
  return { user: sampleUser, access };
}
