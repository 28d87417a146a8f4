// The library's op runner (one change, its toast, a refresh of everything on display) and the
// pictures a visit uploads before the change that uses them is saved.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useToast } from '../../app/Toast';
import { writeLocal } from '../../client/local';
import { refreshAll } from '../../client/refresh';
import { queryKeys } from '../../client/query';
import { libraryErrorText, type ItemKind } from './libraryModel';
import { uploadPicture, type UploadResult } from './picture';

type Body = Record<string, unknown>;

export const LIBRARY_OP = '/api/telv/library/op';

export interface LibraryOps {
  busy: boolean;
  // The reply's data on success (after its toast and the refresh), null on failure (after its toast).
  // `before` runs on success ahead of the refresh (leaving a page whose subject is now gone).
  run: (body: Body, success: string | null, options?: { path?: string; before?: (data: Body) => void }) => Promise<Body | null>;
}

export function useLibraryOps(): LibraryOps {
  const qc = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (body: Body, success: string | null, options: { path?: string; before?: (data: Body) => void } = {}): Promise<Body | null> => {
      setBusy(true);
      try {
        const r = await writeLocal<Body>(options.path ?? LIBRARY_OP, body);
        if (r.ok) {
          const data = r.data !== null && typeof r.data === 'object' && !Array.isArray(r.data) ? r.data : {};
          if (success) toast.show(success, 'ok');
          options.before?.(data);
          await refreshAll(qc);
          return data;
        }
        if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
        return null;
      } finally {
        setBusy(false);
      }
    },
    [qc, toast],
  );
  return useMemo(() => ({ busy, run }), [busy, run]);
}

export interface PictureBook {
  // Every picture name the editors can show: the stored ones and this visit's uploads.
  images: Record<string, string>;
  // name → SHA-256 of this visit's uploads not yet saved with a change.
  pending: Record<string, string>;
  upload: (file: File) => Promise<UploadResult>;
  saved: () => void;
}

// The pictures of one test or deck: the stored map plus what this visit uploaded. Uploads show a
// toast when they fail; their local addresses are released when the item is left.
export function usePictureBook(owner: { kind: ItemKind; id: string }, stored: Record<string, string>): PictureBook {
  const toast = useToast();
  const [local, setLocal] = useState<Record<string, string>>({});
  const [pending, setPending] = useState<Record<string, string>>({});
  const urls = useRef<string[]>([]);
  useEffect(
    () => () => {
      for (const u of urls.current) URL.revokeObjectURL(u);
    },
    [],
  );
  const upload = useCallback(
    async (file: File) => {
      const r = await uploadPicture(owner, file);
      if (r.ok) {
        urls.current.push(r.url);
        setLocal((m) => ({ ...m, [r.path]: r.url }));
        setPending((m) => ({ ...m, [r.path]: r.sha256 }));
      } else if (r.error !== 'signed_out') {
        toast.show(libraryErrorText(r.error, r.reason), 'bad');
      }
      return r;
    },
    [owner, toast],
  );
  const images = useMemo(() => ({ ...stored, ...local }), [stored, local]);
  const saved = useCallback(() => setPending({}), []);
  return { images, pending, upload, saved };
}

// After a change made outside the op runner (a finished test, a grade, a cram): every screen reads
// afresh when it is next shown; the screen on display keeps the reply it runs on.
export function useScreensStale(): () => void {
  const qc = useQueryClient();
  return useCallback(() => void qc.invalidateQueries({ queryKey: queryKeys.localGroup, refetchType: 'none' }), [qc]);
}
