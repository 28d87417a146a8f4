// The side bar's screens, fetched and evaluated while the window is idle once a signed-in screen has
// settled: each is a script of its own, and the first click on Home, Study or History would otherwise
// wait for its script on top of its data. None of this is on the way to the first screen, which
// still loads only its own script.

type Preload = () => Promise<unknown>;

const queue: Preload[] = [];
let scheduled = false;

// How long after the signed-in screen first renders the fetching starts, and the pause between two
// scripts, so that neither the screen's own loading nor a click in between waits behind them.
export const PRELOAD_AFTER_MS = 1200;
const PRELOAD_GAP_MS = 50;

export function registerScreenPreload(preload: Preload): void {
  queue.push(preload);
}

function whenIdle(run: () => void): void {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (typeof w.requestIdleCallback === 'function') w.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, PRELOAD_GAP_MS);
}

// Starts (once per page) fetching the registered screens one after another.
export function schedulePreload(): void {
  if (scheduled) return;
  scheduled = true;
  const next = () => {
    const preload = queue.shift();
    if (!preload) return;
    // A script that fails to load here is loaded again, with its error shown, when its screen opens.
    preload().then(
      () => whenIdle(next),
      () => whenIdle(next),
    );
  };
  setTimeout(() => whenIdle(next), PRELOAD_AFTER_MS);
}
