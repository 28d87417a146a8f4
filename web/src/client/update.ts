// Installing an update: progress over a channel, and the message of a failed install.
import { useCallback, useState } from 'react';
import { callCommand, createChannel, inShell } from './shell';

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
