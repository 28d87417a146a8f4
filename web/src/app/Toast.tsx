// One toast at a time, a new one replacing the old; it leaves 3,200 ms after it was shown.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type ToastTone = 'ok' | 'bad';

interface ToastApi {
  show: (text: string, tone?: ToastTone) => void;
}

const ToastContext = createContext<ToastApi>({ show: () => {} });

export const TOAST_MS = 3200;

export function ToastHost({ children }: { children: ReactNode }) {
  const [toast, setToast] = useState<{ id: number; text: string; tone: ToastTone } | null>(null);
  const seq = useRef(0);
  const show = useCallback((text: string, tone: ToastTone = 'ok') => {
    seq.current += 1;
    setToast({ id: seq.current, text, tone });
  }, []);
  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast((cur) => (cur && cur.id === toast.id ? null : cur)), TOAST_MS);
    return () => clearTimeout(t);
  }, [toast]);
  const api = useMemo(() => ({ show }), [show]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="toast-area" aria-live="polite">
        {toast ? (
          <div key={toast.id} className={toast.tone === 'bad' ? 'toast bad' : 'toast'}>
            {toast.text}
          </div>
        ) : null}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  return useContext(ToastContext);
}
