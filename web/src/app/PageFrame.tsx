// What every route shares, whatever its group: a new screen opens at its top while Back and Forward
// return to where the user was, and the desktop's history keys and mouse buttons walk the history.
import { useEffect } from 'react';
import { Outlet, ScrollRestoration } from 'react-router';

// The mouse's "back" and "forward" side buttons, as `MouseEvent.button` numbers them.
const BACK_BUTTON = 3;
const FORWARD_BUTTON = 4;

function historyStep(e: { key?: string; altKey?: boolean; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean }): -1 | 1 | 0 {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return 0;
  if (e.key === 'ArrowLeft') return -1;
  if (e.key === 'ArrowRight') return 1;
  return 0;
}

function useHistoryKeys(): void {
  useEffect(() => {
    const go = (step: number) => (step < 0 ? window.history.back() : window.history.forward());
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const step = historyStep(e);
      if (step === 0) return;
      e.preventDefault();
      go(step);
    };
    // The step is taken on release, as desktop browsers do; the press is held back so that a web
    // view that knows the buttons itself does not step twice.
    const onDown = (e: MouseEvent) => {
      if (e.button === BACK_BUTTON || e.button === FORWARD_BUTTON) e.preventDefault();
    };
    const onUp = (e: MouseEvent) => {
      if (e.button !== BACK_BUTTON && e.button !== FORWARD_BUTTON) return;
      e.preventDefault();
      go(e.button === BACK_BUTTON ? -1 : 1);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);
}

export function PageFrame() {
  useHistoryKeys();
  return (
    <>
      <ScrollRestoration />
      <Outlet />
    </>
  );
}
