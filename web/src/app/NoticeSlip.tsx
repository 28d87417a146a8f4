// A dismissible notice. "bad" is an alert that stays; the others leave after 7 s on display, the
// countdown paused while hovered or focused.
import { useCallback, useEffect, useRef, useState } from 'react';

export type SlipTone = 'bad' | 'info' | 'done';

export const SLIP_MS = 7000;
export const SLIP_EXIT_MS = 220;

const marks: Record<SlipTone, string> = { bad: '!', done: '✓', info: 'i' };

// Drops the sign-in result parameters from the address without a navigation.
function cleanAddress() {
  try {
    const url = new URL(window.location.href);
    let changed = false;
    for (const p of ['error', 'ended', 'signed_out']) {
      if (url.searchParams.has(p)) {
        url.searchParams.delete(p);
        changed = true;
      }
    }
    if (changed) window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  } catch {
    /* the address stays as it is */
  }
}

export function NoticeSlip({ tone, title, body, onDismiss }: { tone: SlipTone; title: string; body: string; onDismiss: () => void }) {
  const [leaving, setLeaving] = useState(false);
  const remaining = useRef(SLIP_MS);
  const startedAt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const paused = useRef({ hover: false, focus: false });
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  const dismiss = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setLeaving(true);
    setTimeout(() => dismissRef.current(), SLIP_EXIT_MS);
  }, []);

  const run = useCallback(() => {
    if (tone === 'bad' || timer.current) return;
    startedAt.current = Date.now();
    timer.current = setTimeout(dismiss, remaining.current);
  }, [tone, dismiss]);

  const pause = useCallback(() => {
    if (!timer.current) return;
    clearTimeout(timer.current);
    timer.current = null;
    remaining.current = Math.max(0, remaining.current - (Date.now() - startedAt.current));
  }, []);

  useEffect(() => {
    cleanAddress();
    run();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [run]);

  // Escape dismisses wherever focus is: the slip is the only thing on its screen that Escape closes.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismiss();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [dismiss]);

  const hold = (which: 'hover' | 'focus', on: boolean) => {
    paused.current[which] = on;
    if (paused.current.hover || paused.current.focus) pause();
    else run();
  };

  return (
    <div
      className={`notice-slip tone-${tone}${leaving ? ' leaving' : ''}`}
      role={tone === 'bad' ? 'alert' : 'status'}
      onMouseEnter={() => hold('hover', true)}
      onMouseLeave={() => hold('hover', false)}
      onFocus={() => hold('focus', true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) hold('focus', false);
      }}
    >
      <span className="notice-slip-mark" aria-hidden="true">
        {marks[tone]}
      </span>
      <div className="notice-slip-text">
        <strong>{title}</strong>
        <span>{body}</span>
      </div>
      <button type="button" className="notice-slip-dismiss" onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
}
