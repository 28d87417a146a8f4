// Subscriptions to application events tied to a component's life. The account gate needs them
// before the query cache is loaded, so they are a module of their own.
import { useEffect, useRef } from 'react';
import { inShell, listenEvent, type AppEvent } from './shell';

// Subscribes while mounted. The newest handler is always called; a failed subscription is ignored.
export function useAppEvent<T>(event: AppEvent, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !inShell()) return;
    let ended = false;
    let unlisten: (() => Promise<void>) | null = null;
    listenEvent<T>(event, (p) => {
      if (!ended) latest.current(p);
    }).then(
      (u) => {
        if (ended) u().catch(() => {});
        else unlisten = u;
      },
      () => {},
    );
    return () => {
      ended = true;
      if (unlisten) unlisten().catch(() => {});
    };
  }, [event, enabled]);
}
