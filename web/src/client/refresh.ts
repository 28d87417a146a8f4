// Refreshing everything on display, and saving settings fields.
import { useCallback, useState } from 'react';
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { writeLocal, saveErrorMessage } from './local';
import { useToast } from '../app/Toast';
import { registerRouter, registeredRouter } from './routerRef';

export { registerRouter };

// Marks every query stale, refetches the ones on display and re-runs the router's route data.
export async function refreshAll(qc: QueryClient): Promise<void> {
  const done = qc.invalidateQueries();
  try {
    registeredRouter()?.revalidate();
  } catch {
    /* a router without data routes has nothing to re-run */
  }
  await done;
}

export function useSettingsSave() {
  const qc = useQueryClient();
  const toast = useToast();
  const [saving, setSaving] = useState(false);
  const save = useCallback(
    async (body: Record<string, unknown>, successMessage?: string): Promise<boolean> => {
      setSaving(true);
      try {
        const r = await writeLocal('/api/telv/settings', body);
        if (r.ok) {
          if (successMessage) toast.show(successMessage, 'ok');
          await refreshAll(qc);
          return true;
        }
        if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
        return false;
      } finally {
        setSaving(false);
      }
    },
    [qc, toast],
  );
  return { save, saving };
}
