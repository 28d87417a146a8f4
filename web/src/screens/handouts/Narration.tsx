// The narrated episode of a handout inside the reader: loading through the native player, the
// status channel, following the narration through the text, sections, automatic opening of worked
// solutions and quick-check answers, and the two players (a bar in a narrow window, a panel beside).
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { Icon } from '../../components/Icon';
import { callCommand, createChannel, inShell } from '../../client/shell';
import { useLocalQuery } from '../../client/local';
import { arr, num, obj, str } from '../../components/study/format';
import { readRich, plainLabel, type DocIndex } from './handoutDoc';
import type { Neighbour } from './readerModel';

export interface Cue {
  t: number;
  block: string;
}

export type LoadState =
  | { kind: 'idle' }
  | { kind: 'loading'; received: number; total: number }
  | { kind: 'ready'; durationMs: number; cues: Cue[] }
  | { kind: 'error'; code: string };

export interface AudioStatus {
  handoutId: string;
  loaded: boolean;
  playing: boolean;
  positionMs: number;
  durationMs: number;
  rate: number;
  ended: boolean;
  naturalEnd: boolean;
  error: string | null;
  block: string | null;
}

export interface Section {
  blockId: string;
  title: string;
  ms: number;
}

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2];

// The cue container's array: numeric "t", text "block", sorted by time.
export function cleanCues(container: unknown): Cue[] {
  const out: Cue[] = [];
  for (const c of arr(obj(container).cues)) {
    const o = obj(c);
    if (typeof o.t === 'number' && Number.isFinite(o.t) && typeof o.block === 'string') out.push({ t: o.t, block: o.block });
  }
  return out.sort((a, b) => a.t - b.t);
}

export function readStatus(v: unknown): AudioStatus {
  const o = obj(v);
  return {
    handoutId: str(o.handoutId),
    loaded: o.loaded === true,
    playing: o.playing === true,
    positionMs: Math.max(0, num(o.positionMs)),
    durationMs: Math.max(0, num(o.durationMs)),
    rate: num(o.rate, 1),
    ended: o.ended === true,
    naturalEnd: o.naturalEnd === true,
    error: typeof o.error === 'string' ? o.error : null,
    block: typeof o.block === 'string' ? o.block : null,
  };
}

// The cue to play a block from: the nearest cued block at or after it, its earliest cue.
export function cueFrom(index: DocIndex, cues: readonly Cue[], blockId: string): Cue | null {
  const from = index.indexOf(blockId);
  if (from < 0) return null;
  let best: Cue | null = null;
  let bestAt = Infinity;
  for (const c of cues) {
    const at = index.indexOf(c.block);
    if (at >= from && at < bestAt) {
      best = c;
      bestAt = at;
    }
  }
  return best;
}

export function sectionsOf(index: DocIndex, cues: readonly Cue[]): Section[] {
  const headings = index.doc.blocks.filter((b) => b.type === 'heading');
  const two = headings.some((b) => b.raw.level === 2);
  const out: Section[] = [];
  for (const b of headings) {
    if ((b.raw.level === 2) !== two) continue;
    const title = plainLabel(readRich(b.raw.text));
    const cue = title ? cueFrom(index, cues, b.id) : null;
    if (cue) out.push({ blockId: b.id, title, ms: cue.t * 1000 });
  }
  return out;
}

export function currentSection(sections: readonly Section[], positionMs: number): Section | null {
  let cur: Section | null = null;
  for (const s of sections) if (s.ms <= positionMs) cur = s;
  return cur;
}

// When the narration reaches each worked solution and quick-check answer, in ms.
export function revealTimes(index: DocIndex, cues: readonly Cue[]): Map<string, number> {
  const out = new Map<string, number>();
  const seen = new Map<string, number>();
  cues.forEach((c, k) => {
    const b = index.block(c.block);
    if (!b || (b.type !== 'worked' && b.type !== 'check')) return;
    const n = (seen.get(c.block) ?? 0) + 1;
    seen.set(c.block, n);
    if (n === 2) out.set(c.block, c.t * 1000);
    else if (n === 1) {
      const next = cues[k + 1];
      if (next && next.block !== c.block) out.set(c.block, next.t * 1000);
    }
  });
  return out;
}

export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function minutesHint(ms: number): string {
  return `${Math.max(1, Math.round(ms / 60000))} min`;
}

const loadMessages: Record<string, string> = {
  offline: 'Connect to the internet to download this episode the first time. After that it plays offline.',
  no_audio: 'This handout has no audio right now.',
  handout_gone: 'This handout has no audio right now.',
};

export function loadErrorText(code: string): string {
  return Object.prototype.hasOwnProperty.call(loadMessages, code) ? loadMessages[code] : "Couldn't play this episode. Please try again.";
}

export function statusErrorText(code: string | null): string | null {
  if (code === 'device_lost') return 'Paused: the audio output changed.';
  if (code === 'no_device') return 'No audio output was found.';
  return null;
}

// The narration index: handout id → duration in ms, read only inside the application.
export function useAudioIndex(): Map<string, number> {
  const q = useLocalQuery('local/handout-audio-index', {}, { enabled: inShell() });
  return useMemo(() => {
    const m = new Map<string, number>();
    for (const [id, v] of Object.entries(obj(obj(q.data).audio))) m.set(id, num(obj(v).durationMs));
    return m;
  }, [q.data]);
}

export function useNarrow(): boolean {
  const query = '(max-width: 960px)';
  const get = () => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  const [narrow, setNarrow] = useState(get);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const mq = window.matchMedia(query);
    const on = () => setNarrow(mq.matches);
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, []);
  return narrow;
}

export interface Narration {
  available: boolean;
  load: LoadState;
  status: AudioStatus | null;
  playing: boolean;
  liveBlock: string | null;
  following: boolean;
  finished: boolean;
  sections: Section[];
  hintMs: number | null;
  nextHasAudio: (id: string) => boolean;
  play: () => Promise<void>;
  pause: () => void;
  seek: (ms: number) => void;
  setRate: (rate: number) => void;
  playFrom: (blockId: string) => Promise<void>;
  playSection: (s: Section) => Promise<void>;
  follow: () => void;
  unfollow: () => void;
  positionToSave: () => string | null;
  onNaturalEnd: MutableRefObject<() => void>;
}

interface Options {
  handoutId: string;
  title: string;
  autoplay: boolean;
  index: DocIndex;
  docRef: RefObject<HTMLElement | null>;
  savePosition: (block: string) => void;
  dialogOpen: boolean;
}

const unfollowKeys = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
const insideControls = '.ho-narration, .ho-play-here, .ho-popover';

function blockElement(root: HTMLElement | null, id: string): HTMLElement | null {
  if (!root) return null;
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('.ho-block[data-block]'))) if (el.dataset.block === id) return el;
  return null;
}

export function useNarration({ handoutId, title, autoplay, index, docRef, savePosition, dialogOpen }: Options): Narration {
  const audioIndex = useAudioIndex();
  const [load, setLoad] = useState<LoadState>({ kind: 'idle' });
  const [raw, setRaw] = useState<AudioStatus | null>(null);
  const [following, setFollowing] = useState(true);
  const [finished, setFinished] = useState(false);
  const loadRef = useRef(load);
  loadRef.current = load;
  const loading = useRef(false);
  const alive = useRef(true);
  const onNaturalEnd = useRef<() => void>(() => {});
  const finishedMemory = useRef(false);
  const narrow = useNarrow();

  const status = raw && raw.handoutId === handoutId && raw.loaded ? raw : null;
  const statusRef = useRef(status);
  statusRef.current = status;
  const cues = load.kind === 'ready' ? load.cues : null;
  const sections = useMemo(() => (cues ? sectionsOf(index, cues) : []), [index, cues]);
  const reveals = useMemo(() => (cues ? revealTimes(index, cues) : new Map<string, number>()), [index, cues]);
  const playing = status?.playing === true;
  const liveBlock = status?.block && index.indexOf(status.block) >= 0 ? status.block : null;

  // The status channel, one per reader and handout; the narration stops when the reader goes.
  useEffect(() => {
    alive.current = true;
    if (!inShell()) return;
    const ch = createChannel((m) => {
      if (alive.current) setRaw(readStatus(m));
    });
    callCommand('audio_events', { events: ch }).catch(() => {});
    return () => {
      alive.current = false;
      callCommand('audio_stop').catch(() => {});
    };
  }, [handoutId]);

  const ensureLoaded = useCallback(async (): Promise<Cue[] | null> => {
    const cur = loadRef.current;
    if (cur.kind === 'ready' && statusRef.current) return cur.cues;
    if (loading.current || !inShell()) return null;
    loading.current = true;
    setLoad({ kind: 'loading', received: 0, total: 0 });
    const progress = createChannel((m) => {
      const o = obj(m);
      if (alive.current) setLoad((l) => (l.kind === 'loading' ? { kind: 'loading', received: num(o.received), total: num(o.total) } : l));
    });
    try {
      const r = obj(await callCommand('audio_load', { handoutId, title, progress }));
      if (!alive.current) return null;
      if (r.ok !== true) {
        setLoad({ kind: 'error', code: str(r.error) || 'failed' });
        return null;
      }
      const ready: LoadState = { kind: 'ready', durationMs: num(r.durationMs), cues: cleanCues(r.cues) };
      loadRef.current = ready;
      setLoad(ready);
      return ready.cues;
    } catch {
      if (alive.current) setLoad({ kind: 'error', code: 'failed' });
      return null;
    } finally {
      loading.current = false;
    }
  }, [handoutId, title]);

  const restart = () => {
    setFollowing(true);
    finishedMemory.current = false;
    setFinished(false);
  };

  const play = useCallback(async () => {
    restart();
    if ((await ensureLoaded()) === null) return;
    callCommand('audio_play').catch(() => {});
  }, [ensureLoaded]);

  const seekTo = (ms: number) => {
    callCommand('audio_seek', { ms: Math.max(0, Math.round(ms)) }).catch(() => {});
  };

  const playAt = useCallback(
    async (pick: (cues: Cue[]) => number | null) => {
      restart();
      const c = await ensureLoaded();
      if (c === null) return;
      const ms = pick(c);
      if (ms === null) return;
      seekTo(ms);
      callCommand('audio_play').catch(() => {});
    },
    [ensureLoaded],
  );

  const playFrom = useCallback(
    (blockId: string) =>
      playAt((c) => {
        const cue = cueFrom(index, c, blockId);
        return cue ? cue.t * 1000 : null;
      }),
    [playAt, index],
  );
  const playSection = useCallback((s: Section) => playAt(() => s.ms), [playAt]);

  useEffect(() => {
    if (autoplay) void play();
    // Once per handout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [handoutId]);

  // The end of an episode, once until playback starts again.
  useEffect(() => {
    if (status?.ended && status.naturalEnd && !finishedMemory.current) {
      finishedMemory.current = true;
      setFinished(true);
      onNaturalEnd.current();
    }
  }, [status]);

  // Worked solutions and answers open as the narration reaches them while running forward.
  const prevPos = useRef<number | null>(null);
  const handled = useRef(new Set<string>());
  useEffect(() => {
    if (!status) return;
    const pos = status.positionMs;
    const prev = prevPos.current;
    prevPos.current = pos;
    if (prev === null) return;
    const forward = status.playing && pos >= prev && pos - prev <= 2000;
    for (const [block, t] of reveals) {
      if (t > pos || handled.current.has(block)) continue;
      handled.current.add(block);
      if (forward && prev < t) {
        const d = blockElement(docRef.current, block)?.querySelector('details');
        if (d) d.open = true;
      }
    }
  }, [status, reveals, docRef]);

  // Following: the user's own scrolling stops it.
  useEffect(() => {
    if (!playing) return;
    const off = (e: Event) => {
      const t = e.target as Element | null;
      if (t?.closest?.(insideControls)) return;
      if (e instanceof KeyboardEvent && !unfollowKeys.has(e.key)) return;
      setFollowing(false);
    };
    window.addEventListener('wheel', off, { capture: true, passive: true });
    window.addEventListener('pointerdown', off, true);
    window.addEventListener('keydown', off, true);
    return () => {
      window.removeEventListener('wheel', off, { capture: true });
      window.removeEventListener('pointerdown', off, true);
      window.removeEventListener('keydown', off, true);
    };
  }, [playing]);

  const scrollToLive = useCallback(
    (force: boolean) => {
      if (!liveBlock) return;
      const el = blockElement(docRef.current, liveBlock);
      if (!el) return;
      if (!force) {
        const r = el.getBoundingClientRect();
        const bottom = narrow ? window.innerHeight - 96 : window.innerHeight;
        if (r.top >= 0 && r.bottom <= bottom) return;
      }
      el.scrollIntoView({ behavior: 'smooth', block: 'center' });
    },
    [liveBlock, docRef, narrow],
  );

  useEffect(() => {
    if (!playing || !following || dialogOpen) return;
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed) return;
    scrollToLive(false);
    // On a change of the live block only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [liveBlock]);

  const follow = useCallback(() => {
    setFollowing(true);
    scrollToLive(true);
  }, [scrollToLive]);

  // The narrated block stands in for the reading position; when playback stops it is saved at once.
  const lastLive = useRef<string | null>(null);
  const positionToSave = useCallback((): string | null => {
    if (playing && liveBlock && (following || document.visibilityState === 'hidden')) return liveBlock;
    return null;
  }, [playing, liveBlock, following]);
  useEffect(() => {
    if (playing && liveBlock && (following || document.visibilityState === 'hidden')) lastLive.current = liveBlock;
  }, [playing, liveBlock, following]);
  useEffect(() => {
    if (!playing && lastLive.current) {
      savePosition(lastLive.current);
      lastLive.current = null;
    }
  }, [playing, savePosition]);

  const hint = audioIndex.get(handoutId);
  return {
    available: audioIndex.has(handoutId) || load.kind !== 'idle' || status !== null,
    load,
    status,
    playing,
    liveBlock,
    following,
    finished,
    sections,
    hintMs: hint === undefined ? null : hint,
    nextHasAudio: (id) => audioIndex.has(id),
    play,
    pause: () => void callCommand('audio_pause').catch(() => {}),
    seek: seekTo,
    setRate: (rate) => void callCommand('audio_rate', { rate }).catch(() => {}),
    playFrom,
    playSection,
    follow,
    unfollow: () => setFollowing(false),
    positionToSave,
    onNaturalEnd,
  };
}

function ProgressRing({ load }: { load: LoadState }) {
  const f = load.kind === 'loading' && load.total > 0 ? Math.min(1, load.received / load.total) : 0;
  const c = 2 * Math.PI * 8;
  return (
    <svg className="ho-ring" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
      <circle cx="10" cy="10" r="8" fill="none" stroke="var(--rule)" strokeWidth="2.5" />
      <circle cx="10" cy="10" r="8" fill="none" stroke="var(--accent)" strokeWidth="2.5" strokeDasharray={`${c * f} ${c}`} transform="rotate(-90 10 10)" />
    </svg>
  );
}

function idleLabel(n: Narration): string {
  if (n.load.kind === 'loading') {
    return n.load.total > 0 ? `Downloading… ${Math.round((100 * n.load.received) / n.load.total)}%` : 'Getting the episode…';
  }
  return `Listen · ${n.hintMs !== null ? minutesHint(n.hintMs) : ''}`.trim();
}

function Slider({ n, s }: { n: Narration; s: AudioStatus }) {
  const max = Math.max(1, s.durationMs);
  return (
    <input
      type="range"
      className="ho-slider"
      aria-label="Position"
      min={0}
      max={max}
      step={1000}
      value={Math.min(max, s.positionMs)}
      aria-valuetext={`${clockText(s.positionMs)} of ${clockText(s.durationMs)}`}
      onChange={(e) => n.seek(Number(e.target.value))}
    />
  );
}

function Transport({ n, s }: { n: Narration; s: AudioStatus }) {
  return (
    <>
      <button type="button" className="icon-btn" aria-label="Back 15 seconds" onClick={() => n.seek(s.positionMs - 15000)}>
        <Icon name="replay" size={18} />
      </button>
      <button type="button" className="icon-btn ho-playpause" aria-label={s.playing ? 'Pause' : 'Play'} onClick={() => (s.playing ? n.pause() : void n.play())}>
        <Icon name={s.playing ? 'pause' : 'play'} size={20} />
      </button>
      <button type="button" className="icon-btn" aria-label="Forward 15 seconds" onClick={() => n.seek(s.positionMs + 15000)}>
        <Icon name="forward" size={18} />
      </button>
    </>
  );
}

export function NarrationBar({ n }: { n: Narration }) {
  const s = n.status;
  if (n.load.kind === 'error' && !s) {
    return (
      <div className="ho-narration ho-bar" role="region" aria-label="Narration">
        <span className="help">{loadErrorText(n.load.code)}</span>
        {n.load.code !== 'no_audio' ? (
          <button type="button" className="btn-ghost" onClick={() => void n.play()}>
            Try again
          </button>
        ) : null}
      </div>
    );
  }
  if (!s) {
    return (
      <div className="ho-narration ho-bar" role="region" aria-label="Narration">
        <button type="button" className="btn-ghost ho-listen" disabled={n.load.kind === 'loading'} onClick={() => void n.play()}>
          <Icon name="listen" size={16} />
          {idleLabel(n)}
          {n.load.kind === 'loading' ? <ProgressRing load={n.load} /> : null}
        </button>
      </div>
    );
  }
  const err = statusErrorText(s.error);
  return (
    <div className="ho-narration ho-bar" role="region" aria-label="Narration">
      <Transport n={n} s={s} />
      <span className="mono ho-time">{clockText(s.positionMs)}</span>
      <Slider n={n} s={s} />
      <span className="mono ho-time">{clockText(s.durationMs)}</span>
      <select className="ho-speed" aria-label="Speed" value={String(SPEEDS.find((v) => Math.abs(v - s.rate) < 0.01) ?? 1)} onChange={(e) => n.setRate(Number(e.target.value))}>
        {SPEEDS.map((v) => (
          <option key={v} value={String(v)}>
            {v}×
          </option>
        ))}
      </select>
      {s.playing && !n.following ? (
        <button type="button" className="chip" onClick={n.follow}>
          Back to audio
        </button>
      ) : null}
      {err ? <span className="help ho-player-error">{err}</span> : null}
    </div>
  );
}

export function NarrationPanel({ n, next }: { n: Narration; next: Neighbour | null }) {
  const navigate = useNavigate();
  const s = n.status;
  if (n.load.kind === 'error' && !s) {
    const code = n.load.code;
    return (
      <section className="ho-narration ho-panel card" aria-label="Narration">
        <p className="help">{loadErrorText(code)}</p>
        {code !== 'no_audio' && code !== 'handout_gone' ? (
          <button type="button" className="btn-ghost" onClick={() => void n.play()}>
            Try again
          </button>
        ) : null}
      </section>
    );
  }
  if (!s) {
    return (
      <section className="ho-narration ho-panel card" aria-label="Narration">
        <div className="kicker">NARRATED EPISODE</div>
        <div className="ho-panel-idle">
          <span className="ho-panel-label">{idleLabel(n)}</span>
          <button type="button" className="ho-round" aria-label="Listen" disabled={n.load.kind === 'loading'} onClick={() => void n.play()}>
            {n.load.kind === 'loading' ? <ProgressRing load={n.load} /> : <Icon name="play" size={20} />}
          </button>
        </div>
      </section>
    );
  }
  const err = statusErrorText(s.error);
  const current = currentSection(n.sections, s.positionMs);
  return (
    <section className="ho-narration ho-panel card" aria-label="Narration">
      <div className="kicker">{s.ended && s.naturalEnd ? 'FINISHED' : s.playing ? 'NOW PLAYING' : 'PAUSED'}</div>
      <Slider n={n} s={s} />
      <div className="ho-panel-times mono">
        <span>{clockText(s.positionMs)}</span>
        <span>−{clockText(Math.max(0, s.durationMs - s.positionMs))}</span>
      </div>
      <div className="ho-panel-transport">
        <Transport n={n} s={s} />
      </div>
      <div className="ho-speeds" role="group" aria-label="Speed">
        {SPEEDS.map((v) => (
          <button key={v} type="button" className="chip" aria-pressed={Math.abs(v - s.rate) < 0.01} onClick={() => n.setRate(v)}>
            {v}×
          </button>
        ))}
      </div>
      <label className="ho-follow">
        <input type="checkbox" role="switch" checked={n.following} onChange={(e) => (e.target.checked ? n.follow() : n.unfollow())} />
        Follow along in the text
      </label>
      {err ? <p className="help ho-player-error">{err}</p> : null}
      {n.finished && next && n.nextHasAudio(next.id) ? (
        <button type="button" className="ho-upnext" onClick={() => navigate(`/handouts/${encodeURIComponent(next.id)}`, { state: { listen: true } })}>
          <span className="kicker">UP NEXT</span>
          <span>{next.title}</span>
        </button>
      ) : null}
      {n.sections.length >= 2 ? (
        <div className="ho-sections">
          <div className="kicker">IN THIS EPISODE</div>
          <ol>
            {n.sections.map((sec) => (
              <li key={sec.blockId}>
                <button type="button" className={sec === current ? 'ho-section-row on' : 'ho-section-row'} aria-current={sec === current ? 'true' : undefined} onClick={() => void n.playSection(sec)}>
                  <span>{sec.title}</span>
                  <span className="mono">{clockText(sec.ms)}</span>
                </button>
              </li>
            ))}
          </ol>
        </div>
      ) : null}
    </section>
  );
}
