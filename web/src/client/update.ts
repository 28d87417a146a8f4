// The update on offer, and installing it: progress over a channel, and the message of a failed install.
import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, createChannel, inShell } from './shell';
import { useAppEvent } from './appEvent';
import { previewFlag } from './preview';

export interface InstallProgress {
  phase: 'syncing' | 'downloading' | 'restarting' | string;
  downloaded?: number;
  total?: number;
}

export function installProgressLabel(p: InstallProgress | null): string | null {
  if (!p) return null;
  switch (p.phase) {
    case 'syncing': return 'Saving your study…';
    case 'restarting': return 'Restarting…';
    case 'downloading': {
      const total = typeof p.total === 'number' ? p.total : 0;
      const done = typeof p.downloaded === 'number' ? p.downloaded : 0;
      if (total > 0) return `Downloading ${Math.min(100, Math.round((done / total) * 100))}%`;
      return 'Downloading…';
    }
    default: return null;
  }
}

export function installErrorMessage(code: string): string {
  if (code === 'no_update') return 'You already have the latest version.';
  if (code === 'offline') return "Couldn't reach the update server. Check your connection and try again.";
  return "The update didn't install. Try again, or download it from the website.";
}

export function useUpdateInstall() {
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const start = useCallback(async () => {
    if (!inShell()) return;
    setError(null);
    setProgress({ phase: 'syncing' });
    let result: { ok?: boolean; error?: unknown };
    try {
      const channel = createChannel<InstallProgress>((m) => setProgress(m));
      result = (await callCommand<{ ok?: boolean; error?: unknown }>('update_install', { progress: channel })) ?? {};
    } catch {
      result = { ok: false, error: 'install_failed' };
    }
    setProgress(null);
    setError(installErrorMessage(typeof result.error === 'string' ? result.error : 'install_failed'));
  }, []);
  return { busy: progress != null, label: installProgressLabel(progress), error, start };
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

// An `UpdateInfo` from outside, or null when it is not one.
export function readUpdateInfo(v: unknown): UpdateInfo | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.version !== 'string' || o.version.trim() === '') return null;
  return {
    version: o.version,
    current: typeof o.current === 'string' ? o.current : '',
    notes: typeof o.notes === 'string' ? o.notes : null,
  };
}

const previewOffer: UpdateInfo = {
  version: '0.2.0',
  current: '0.1.7',
  notes: '- Mock exams **pause** when the window closes.\n- Faster handouts.',
};

// The update on offer: every "update-available" event's payload, and the pending update the
// background check already found, unless an event came first (it is the newer news).
export function useUpdateOffer(): UpdateInfo | null {
  const [offer, setOffer] = useState<UpdateInfo | null>(() =>
    !inShell() && previewFlag('update') != null ? previewOffer : null,
  );
  const eventSeen = useRef(false);
  useAppEvent<unknown>('update-available', (p) => {
    const info = readUpdateInfo(p);
    if (!info) return;
    eventSeen.current = true;
    setOffer(info);
  });
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    callCommand<unknown>('update_pending').then(
      (p) => {
        const info = readUpdateInfo(p);
        if (live && info && !eventSeen.current) setOffer(info);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return offer;
}
