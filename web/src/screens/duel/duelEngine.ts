// The page's controller of one user's duels: admission, matchmaking, the confirmation, the event feed
// and its reconciliation with the server's view, each question on time, the lock-in, the reveal and the
// result. The screens render its state and call its operations. Every asynchronous step carries the
// epoch it began in; after a teardown (a new epoch) it does nothing.
import { arr, obj, str, timeZone } from '../../components/study/format';
import type { DuelTransport } from './duelTransport';

export type DuelPhase = 'hub' | 'admitting' | 'searching' | 'share' | 'confirming' | 'active' | 'finished' | 'error';

export interface DuelOpponent {
  name: string;
  tier: number;
  stars: number;
}

export interface AnswerResult {
  isCorrect: boolean;
  earned: number;
  possible: number;
  delta: number;
  total: number | null;
}

export interface RankChange {
  tierBefore: number;
  tierAfter: number;
  starsBefore: number;
  starsAfter: number;
}

export interface DuelQuestion {
  subject: string;
  stem: string;
  stemImages: string[];
  type: 'single' | 'select_n' | 'sata';
  selectCount: number | null;
  labelStyle: string;
  options: { id: string; text: string; images: string[] }[];
}

export interface DuelResult {
  outcome: 'me' | 'opponent' | 'draw';
  reason: string;
  iLeft: boolean;
  rank: RankChange | null;
  myPoints: number;
  oppPoints: number;
}

export interface DuelState {
  phase: DuelPhase;
  ranked: boolean;
  ahead: number;
  code: string | null;
  error: string | null;
  notice: string | null;
  matchId: string | null;
  opponent: DuelOpponent;
  confirmDeadline: number | null;
  iConfirmed: boolean;
  oppConfirmed: boolean;
  index: number;
  total: number;
  startsAt: number | null;
  deadline: number | null;
  question: DuelQuestion | null;
  picks: string[];
  answered: boolean;
  oppAnswered: boolean;
  revealStage: 'none' | 'answer' | 'points';
  reveal: { correctIds: string[]; me: AnswerResult | null; opp: AnswerResult | null; timedOut: boolean } | null;
  myScore: number;
  oppScore: number;
  connectionLost: boolean;
  result: DuelResult | null;
}

export interface DuelRules {
  questionCount: number;
  perQuestionMs: number;
  basePoints: number;
  speedPoints: number;
  confirmMs: number;
  broadcastGraceMs: number;
}

export const DEFAULT_OPPONENT = 'Kalaban';

export const initialDuelState: DuelState = {
  phase: 'hub',
  ranked: true,
  ahead: 0,
  code: null,
  error: null,
  notice: null,
  matchId: null,
  opponent: { name: DEFAULT_OPPONENT, tier: 0, stars: 0 },
  confirmDeadline: null,
  iConfirmed: false,
  oppConfirmed: false,
  index: -1,
  total: 10,
  startsAt: null,
  deadline: null,
  question: null,
  picks: [],
  answered: false,
  oppAnswered: false,
  revealStage: 'none',
  reveal: null,
  myScore: 0,
  oppScore: 0,
  connectionLost: false,
  result: null,
};

export const DUEL_MS = {
  heartbeat: 10_000,
  admissionRetry: 4_000,
  poll: 2_500,
  reconcile: 2_000,
  autoLock: 750,
  fetchAhead: 500,
  nudge: 150,
  confirmCheck: 1_000,
  confirmExpiry: 3_000,
  feedClean: 1_000,
  feedBackoffFirst: 500,
  feedBackoffMax: 8_000,
  fetchTooEarly: 250,
  fetchRetry: 600,
} as const;

export const MAX_FETCH_RETRIES = 20;

export const NOTICE_OPPONENT_LEFT = 'Opponent left — searching again…';
export const NOTICE_DECLINED = 'Your opponent declined the duel.';
export const NOTICE_CALLED_OFF = 'The duel was called off.';

type Obj = Record<string, unknown>;
type StartAction = { kind: 'ranked' } | { kind: 'friend' } | { kind: 'join'; code: string };

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const whole = (v: unknown, fallback: number): number => {
  const n = finite(v);
  return n === null ? fallback : Math.trunc(n);
};

export function readOpponent(v: unknown, fallback: DuelOpponent): DuelOpponent {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return fallback;
  const o = v as Obj;
  const name = typeof o.name === 'string' && o.name.trim() !== '' ? o.name : fallback.name;
  return { name, tier: whole(o.tier, fallback.tier), stars: whole(o.stars, fallback.stars) };
}

function readAnswer(v: unknown): AnswerResult | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Obj;
  return {
    isCorrect: o.isCorrect === true,
    earned: finite(o.earned) ?? 0,
    possible: finite(o.possible) ?? 0,
    delta: finite(o.delta) ?? 0,
    total: finite(o.total),
  };
}

export function readRank(v: unknown): RankChange | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Obj;
  const tb = finite(o.tierBefore);
  const ta = finite(o.tierAfter);
  const sb = finite(o.starsBefore);
  const sa = finite(o.starsAfter);
  if (tb === null || ta === null || sb === null || sa === null) return null;
  return { tierBefore: tb, tierAfter: ta, starsBefore: sb, starsAfter: sa };
}

const strings = (v: unknown): string[] => arr(v).filter((x): x is string => typeof x === 'string');

export function readDuelQuestion(v: unknown): DuelQuestion | null {
  const o = obj(v);
  const options = arr(o.options)
    .map((x) => obj(x))
    .filter((x) => typeof x.id === 'string' && x.id !== '')
    .map((x) => ({ id: x.id as string, text: str(x.text), images: strings(x.images) }));
  if (options.length === 0) return null;
  const sc = finite(o.selectCount);
  return {
    subject: str(o.subject),
    stem: str(o.stem),
    stemImages: strings(o.stemImages),
    type: o.type === 'select_n' || o.type === 'sata' ? o.type : 'single',
    selectCount: sc !== null && sc > 0 ? Math.floor(sc) : null,
    labelStyle: str(o.labelStyle, 'letter'),
    options,
  };
}

export function maxPicks(q: DuelQuestion): number {
  if (q.type === 'single') return 1;
  if (q.type === 'select_n') return q.selectCount ?? q.options.length;
  return q.options.length;
}

function outcomeOf(v: unknown): DuelResult['outcome'] {
  return v === 'me' || v === 'opponent' ? v : 'draw';
}

interface TimerEntry {
  interval: boolean;
  handle: ReturnType<typeof setTimeout>;
}

const MATCH_TIMERS = ['confirm', 'fetch', 'commit', 'timeout', 'nudge', 'reveal', 'points', 'feed'];

export class DuelEngine {
  private state: DuelState = initialDuelState;
  private listeners = new Set<(s: DuelState) => void>();
  private timers = new Map<string, TimerEntry>();
  private epoch = 0;
  private busy = false;
  private admitted = false;
  private sessionToken: string | null = null;
  private lastStart: StartAction | null = null;
  private cursor: string | null = null;
  private applied = new Set<string>();
  private offset = 0;
  private pendingQuestion: Obj | null = null;
  private pendingFinish: DuelResult | null = null;
  private nudged = -1;
  private failedViews = 0;
  private reconciling: Promise<void> | null = null;
  private feed: AbortController | null = null;
  private graceArmed = false;
  private disposed = false;

  constructor(
    private readonly examId: string,
    private readonly rules: DuelRules,
    private readonly transport: DuelTransport,
  ) {}

  getState = (): DuelState => this.state;

  subscribe = (fn: (s: DuelState) => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  private set(patch: Partial<DuelState>) {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l(this.state);
  }

  // Timers: each name holds at most one.
  private timer(name: string, ms: number, fn: () => void) {
    this.clear(name);
    const handle = setTimeout(() => {
      this.timers.delete(name);
      fn();
    }, Math.max(0, ms));
    this.timers.set(name, { interval: false, handle });
  }

  private every(name: string, ms: number, fn: () => void) {
    this.clear(name);
    this.timers.set(name, { interval: true, handle: setInterval(fn, ms) });
  }

  private clear(...names: string[]) {
    for (const n of names) {
      const t = this.timers.get(n);
      if (!t) continue;
      if (t.interval) clearInterval(t.handle);
      else clearTimeout(t.handle);
      this.timers.delete(n);
    }
  }

  private clearAll() {
    this.clear(...this.timers.keys());
  }

  private now(): number {
    return Date.now();
  }

  // Server time: every "now" the engine sees moves the offset; server timestamps become local times.
  private seeServerTime(v: unknown) {
    const t = typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'string' ? Date.parse(v) : NaN;
    if (Number.isFinite(t)) this.offset = t - this.now();
  }

  localTime(v: unknown): number | null {
    const t = typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'string' ? Date.parse(v) : NaN;
    return Number.isFinite(t) ? t - this.offset : null;
  }

  private act(body: Obj) {
    return this.transport.action(body);
  }

  // ——— Starting ———

  startRanked = () => this.start({ kind: 'ranked' });
  startFriend = () => this.start({ kind: 'friend' });
  join = (code: string) => this.start({ kind: 'join', code });

  retry = () => {
    if (this.lastStart) this.start(this.lastStart);
  };

  rematch = () => {
    this.leave(null);
    this.startRanked();
  };

  private start(action: StartAction) {
    if (this.busy || this.disposed) return;
    this.teardown();
    this.busy = true;
    this.lastStart = action;
    this.epoch += 1;
    this.graceArmed = false;
    this.set({ ...initialDuelState, phase: 'admitting', ranked: action.kind === 'ranked' });
    this.every('heartbeat', DUEL_MS.heartbeat, () => this.heartbeat());
    void this.admission(this.epoch, action);
  }

  private heartbeat() {
    const s = this.state;
    if (s.matchId && s.phase !== 'finished') void this.act({ action: 'heartbeat', match_id: s.matchId });
    else void this.act({ action: 'heartbeat' });
  }

  private async admission(ep: number, action: StartAction) {
    const r = await this.act({ action: 'admission' });
    if (ep !== this.epoch) return;
    if (!r.ok) return this.fail(r.error);
    const d = obj(r.data);
    if (d.admitted === true) {
      this.admitted = true;
      this.sessionToken = typeof d.sessionToken === 'string' && d.sessionToken !== '' ? d.sessionToken : null;
      if (action.kind === 'ranked') return this.enqueue(ep);
      if (action.kind === 'friend') return this.createChallenge(ep);
      return this.acceptChallenge(ep, action.code);
    }
    this.set({ ahead: Math.max(0, whole(d.ahead, 0)) });
    this.timer('admission', DUEL_MS.admissionRetry, () => void this.admission(ep, action));
  }

  private async enqueue(ep: number) {
    const r = await this.act({ action: 'enqueue', exam: this.examId });
    if (ep !== this.epoch) return;
    if (!r.ok) return this.fail(r.error);
    const d = obj(r.data);
    if (d.status === 'matched' && typeof d.matchId === 'string' && d.matchId !== '') return this.confirmMatch(d.matchId, d.opponentName);
    if (d.status === 'queued') {
      this.set({ phase: 'searching' });
      this.timer('queue', DUEL_MS.poll, () => void this.enqueue(ep));
      if (!this.graceArmed) {
        this.graceArmed = true;
        this.timer('grace', this.rules.broadcastGraceMs, () => {
          if (ep === this.epoch && this.state.phase === 'searching') void this.act({ action: 'broadcast', exam: this.examId });
        });
      }
      return;
    }
    this.fail(d.status === 'no_questions' ? 'no_questions' : 'failed');
  }

  private async createChallenge(ep: number) {
    const r = await this.act({ action: 'create_challenge', exam: this.examId });
    if (ep !== this.epoch) return;
    if (!r.ok) return this.fail(r.error);
    this.set({ phase: 'share', code: str(obj(r.data).code) });
    this.timer('challenge', DUEL_MS.poll, () => void this.pollChallenge(ep));
  }

  private async pollChallenge(ep: number) {
    if (ep !== this.epoch || this.state.phase !== 'share') return;
    const r = await this.act({ action: 'challenge_status', code: this.state.code });
    if (ep !== this.epoch || this.state.phase !== 'share') return;
    const d = obj(r.ok ? r.data : null);
    if (r.ok && typeof d.matchId === 'string' && d.matchId !== '') return this.confirmMatch(d.matchId, d.opponentName);
    if (r.ok && (d.status === 'expired' || d.status === 'cancelled')) return this.fail('challenge_expired');
    this.timer('challenge', DUEL_MS.poll, () => void this.pollChallenge(ep));
  }

  private async acceptChallenge(ep: number, code: string) {
    const r = await this.act({ action: 'accept_challenge', code });
    if (ep !== this.epoch) return;
    if (!r.ok) return this.fail(r.error === 'invalid_field' ? 'not_found' : r.error);
    const d = obj(r.data);
    if (d.status === 'matched' && typeof d.matchId === 'string' && d.matchId !== '') return this.confirmMatch(d.matchId, d.opponentName);
    this.fail(`join_${typeof d.status === 'string' && d.status !== '' ? d.status : 'failed'}`);
  }

  private confirmMatch(matchId: string, name: unknown) {
    this.clear('queue', 'grace', 'challenge', 'admission');
    // A new match starts from the initial match fields; the kind and the hub's notice stay.
    this.set({
      ...initialDuelState,
      phase: 'confirming',
      ranked: this.state.ranked,
      notice: this.state.notice,
      matchId,
      opponent: readOpponent({ name }, initialDuelState.opponent),
    });
    this.cursor = null;
    this.applied.clear();
    this.openFeed(matchId);
    this.every('reconcile', DUEL_MS.reconcile, () => void this.reconcile());
    void this.reconcile();
  }

  // ——— Confirming ———

  confirm = (accept: boolean) => {
    if (this.state.phase !== 'confirming' || !this.state.matchId) return;
    const mid = this.state.matchId;
    if (!accept) {
      void this.act({ action: 'confirm', match_id: mid, accept: false });
      this.leave(null);
      return;
    }
    this.set({ iConfirmed: true });
    const ep = this.epoch;
    void this.act({ action: 'confirm', match_id: mid, accept: true }).then((r) => {
      if (ep !== this.epoch || this.state.matchId !== mid || !r.ok) return;
      const status = obj(r.data).status;
      if (status === 'gone' || status === 'expired') this.callOff('expired');
    });
  };

  private armConfirm() {
    const deadline = this.state.confirmDeadline;
    if (deadline === null) return;
    const now = this.now();
    const check = deadline + DUEL_MS.confirmCheck;
    const expiry = deadline + DUEL_MS.confirmExpiry;
    const at = now < check ? check : expiry + 1;
    this.timer('confirm', at - now, () => void this.confirmCheck());
  }

  private async confirmCheck() {
    if (this.state.phase !== 'confirming') return;
    const ep = this.epoch;
    const mid = this.state.matchId;
    await this.reconcile();
    if (ep !== this.epoch || this.state.matchId !== mid || this.state.phase !== 'confirming') return;
    const deadline = this.state.confirmDeadline;
    if (deadline !== null && this.now() > deadline + DUEL_MS.confirmExpiry) this.callOff('expired');
    else this.armConfirm();
  }

  private callOff(reason: 'declined' | 'expired') {
    const s = this.state;
    if (s.phase !== 'confirming') return;
    this.closeMatch();
    if (s.ranked && (reason === 'declined' || s.iConfirmed)) {
      this.graceArmed = false;
      this.set({
        ...initialDuelState,
        phase: 'searching',
        ranked: true,
        notice: NOTICE_OPPONENT_LEFT,
      });
      void this.enqueue(this.epoch);
      return;
    }
    this.leave(reason === 'declined' ? NOTICE_DECLINED : NOTICE_CALLED_OFF);
  }

  // ——— The feed ———

  private openFeed(matchId: string) {
    this.feed?.abort();
    const ctrl = new AbortController();
    this.feed = ctrl;
    void this.feedLoop(matchId, this.epoch, ctrl);
  }

  private async feedLoop(matchId: string, ep: number, ctrl: AbortController) {
    let backoff: number = DUEL_MS.feedBackoffFirst;
    const live = () => !ctrl.signal.aborted && ep === this.epoch && this.state.matchId === matchId;
    while (live()) {
      const r = await this.transport.events(
        matchId,
        this.cursor,
        {
          sync: (now) => {
            if (live()) this.seeServerTime(now);
          },
          event: (e) => {
            if (live()) this.applyEvent(matchId, e);
          },
        },
        ctrl.signal,
      );
      if (!live()) return;
      if (r.cursor !== null) this.cursor = r.cursor;
      if (this.state.phase === 'finished') return;
      if (!r.ok && (r.error === 'not_found' || r.error === 'reload' || r.error === 'signed_out' || r.error === 'aborted')) return;
      const wait = r.ok ? DUEL_MS.feedClean : backoff;
      backoff = r.ok ? DUEL_MS.feedBackoffFirst : Math.min(DUEL_MS.feedBackoffMax, backoff * 2);
      await new Promise<void>((resolve) => this.timer('feed', wait, resolve));
    }
  }

  // One event of the feed; events of another match, repeats and malformed ones change nothing.
  applyEvent(matchId: string, e: unknown) {
    if (e === null || typeof e !== 'object' || Array.isArray(e)) return;
    const ev = e as Obj;
    if (this.state.matchId !== matchId) return;
    const own = typeof ev.matchId === 'string' ? ev.matchId : typeof ev.match_id === 'string' ? ev.match_id : matchId;
    if (own !== matchId) return;
    if (typeof ev.id !== 'string' || ev.id === '' || this.applied.has(ev.id)) return;
    this.applied.add(ev.id);
    this.seeServerTime(ev.now);
    this.failedViews = 0;
    if (this.state.connectionLost) this.set({ connectionLost: false });
    const s = this.state;
    switch (ev.type) {
      case 'confirm':
        if (ev.opponent === true) this.set({ oppConfirmed: true });
        return;
      case 'declined':
        if (ev.byMe !== true) this.callOff(ev.reason === 'expired' ? 'expired' : 'declined');
        return;
      case 'question':
        if (s.phase === 'confirming') void this.reconcile();
        else if (s.revealStage !== 'none') this.pendingQuestion = ev;
        else this.applyQuestion(ev, false);
        return;
      case 'opponent-answered':
        if (whole(ev.index, -2) === s.index) this.set({ oppAnswered: true });
        return;
      case 'reveal':
        if (whole(ev.index, -2) === s.index && s.revealStage === 'none' && s.phase === 'active') this.startReveal(ev);
        return;
      case 'finished':
        this.finishOrHold({
          outcome: outcomeOf(ev.outcome),
          reason: str(ev.reason),
          iLeft: ev.iLeft === true,
          rank: readRank(ev.rank),
          myPoints: s.myScore,
          oppPoints: s.oppScore,
        });
        return;
      default:
    }
  }

  // ——— Reconciliation ———

  reconcile = (): Promise<void> => {
    if (this.reconciling) return this.reconciling;
    const mid = this.state.matchId;
    if (!mid) return Promise.resolve();
    const ep = this.epoch;
    this.reconciling = this.view(mid, ep).finally(() => {
      this.reconciling = null;
    });
    return this.reconciling;
  };

  private async view(mid: string, ep: number) {
    const r = await this.act({ action: 'view', match_id: mid });
    if (ep !== this.epoch || this.state.matchId !== mid) return;
    if (!r.ok) {
      if (r.error === 'not_found') return this.fail('failed');
      this.failedViews += 1;
      if (this.failedViews >= 3 && !this.state.connectionLost) this.set({ connectionLost: true });
      return;
    }
    const v = obj(r.data);
    this.failedViews = 0;
    if (this.state.connectionLost) this.set({ connectionLost: false });
    this.seeServerTime(v.serverNow);
    const s = this.state;
    if (v.status === 'finished' || v.status === 'abandoned') {
      if (s.phase === 'confirming' && v.status === 'abandoned') return this.callOff('expired');
      if (s.phase === 'finished') {
        const rank = readRank(v.rank);
        if (s.result && !s.result.rank && rank) this.set({ result: { ...s.result, rank } });
        return;
      }
      return this.finishOrHold({
        outcome: outcomeOf(v.outcome),
        reason: str(v.reason),
        iLeft: v.iLeft === true,
        rank: readRank(v.rank),
        myPoints: finite(v.myPoints) ?? 0,
        oppPoints: finite(v.oppPoints) ?? 0,
      });
    }
    if (s.phase !== 'confirming' && s.phase !== 'active') return;
    const common = {
      opponent: readOpponent(v.opponent, s.opponent),
      ranked: typeof v.ranked === 'boolean' ? v.ranked : s.ranked,
      total: Math.max(1, whole(v.total, s.total)),
    };
    if (v.status === 'pairing') {
      this.set({
        ...common,
        confirmDeadline: this.localTime(v.confirmDeadline) ?? s.confirmDeadline,
        iConfirmed: s.iConfirmed || v.myConfirmed === true,
        oppConfirmed: v.oppConfirmed === true,
      });
      this.armConfirm();
      return;
    }
    const patch: Partial<DuelState> = { ...common };
    if (s.phase === 'confirming') {
      patch.phase = 'active';
      patch.notice = null;
      this.clear('confirm');
    }
    if (s.revealStage === 'none') {
      patch.myScore = finite(v.myPoints) ?? s.myScore;
      patch.oppScore = finite(v.oppPoints) ?? s.oppScore;
    }
    this.set(patch);
    const index = whole(v.index, -1);
    if (this.state.revealStage === 'none' && index >= 0 && index !== this.state.index) this.applyQuestion(v, v.answered === true);
  }

  // ——— Questions ———

  private applyQuestion(q: Obj, answered: boolean) {
    if (this.state.phase !== 'active') return;
    this.clear('fetch', 'commit', 'timeout', 'nudge', 'reveal', 'points');
    this.pendingQuestion = null;
    const index = whole(q.index, -1);
    if (index < 0) return;
    const startsAt = this.localTime(q.startsAt);
    const deadline = this.localTime(q.deadline);
    this.set({
      index,
      total: Math.max(1, whole(q.total, this.state.total)),
      startsAt,
      deadline,
      question: null,
      picks: [],
      answered,
      oppAnswered: false,
      revealStage: 'none',
      reveal: null,
    });
    const mid = this.state.matchId!;
    const now = this.now();
    this.timer('fetch', startsAt === null ? 0 : startsAt - DUEL_MS.fetchAhead - now, () => void this.fetchQuestion(mid, index, 0));
    if (deadline !== null) {
      this.timer('commit', deadline - DUEL_MS.autoLock - now, () => {
        if (this.state.picks.length > 0 && !this.state.answered) this.lockIn();
      });
      this.timer('timeout', deadline - now, () => this.timeout());
    }
  }

  private async fetchQuestion(mid: string, index: number, retries: number) {
    const ep = this.epoch;
    const r = await this.transport.question(mid, index);
    if (ep !== this.epoch || this.state.matchId !== mid || this.state.index !== index) return;
    if (r.ok) {
      const q = readDuelQuestion(r.data);
      if (q) {
        this.set({ question: q });
        return;
      }
    } else if (r.error === 'answer_rejected') {
      void this.reconcile();
      return;
    }
    if (retries >= MAX_FETCH_RETRIES) return;
    const wait = !r.ok && r.error === 'too_early' ? DUEL_MS.fetchTooEarly : DUEL_MS.fetchRetry;
    this.timer('fetch', wait, () => void this.fetchQuestion(mid, index, retries + 1));
  }

  private started(): boolean {
    return this.state.startsAt === null || this.now() >= this.state.startsAt;
  }

  select = (optionId: string) => {
    const s = this.state;
    if (s.phase !== 'active' || s.answered || !s.question || !this.started() || s.revealStage !== 'none') return;
    if (!s.question.options.some((o) => o.id === optionId)) return;
    let picks: string[];
    if (s.question.type === 'single') picks = [optionId];
    else if (s.picks.includes(optionId)) picks = s.picks.filter((p) => p !== optionId);
    else if (s.picks.length < maxPicks(s.question)) picks = [...s.picks, optionId];
    else return;
    this.set({ picks });
  };

  canLockIn = (): boolean => {
    const s = this.state;
    if (s.phase !== 'active' || s.answered || !s.question || !this.started() || s.revealStage !== 'none') return false;
    if (s.picks.length === 0) return false;
    return s.question.type !== 'select_n' || s.picks.length === maxPicks(s.question);
  };

  lockIn = () => {
    const s = this.state;
    if (s.phase !== 'active' || s.answered || s.picks.length === 0 || !this.started() || !s.matchId) return;
    this.clear('commit', 'timeout');
    this.set({ answered: true });
    this.armNudge();
    const ep = this.epoch;
    const mid = s.matchId;
    const index = s.index;
    void this.act({ action: 'submit', match_id: mid, index, picks: s.picks }).then((r) => {
      if (ep !== this.epoch || this.state.matchId !== mid) return;
      if (!r.ok && r.error !== 'answer_rejected' && this.state.index === index && this.state.revealStage === 'none') void this.reconcile();
    });
  };

  private timeout() {
    const s = this.state;
    if (s.phase !== 'active' || s.answered) return;
    if (s.picks.length > 0) return this.lockIn();
    this.set({ answered: true });
    this.armNudge();
  }

  private armNudge() {
    const s = this.state;
    if (this.nudged === s.index || s.deadline === null || !s.matchId) return;
    const index = s.index;
    const mid = s.matchId;
    this.timer('nudge', s.deadline + DUEL_MS.nudge - this.now(), () => {
      if (this.state.index !== index || this.state.revealStage !== 'none' || this.state.reveal || this.nudged === index) return;
      this.nudged = index;
      void this.act({ action: 'advance', match_id: mid });
    });
  }

  // ——— Reveal and result ———

  private startReveal(ev: Obj) {
    this.clear('fetch', 'commit', 'timeout', 'nudge');
    const s = this.state;
    const me = readAnswer(ev.me);
    const opp = readAnswer(ev.opp);
    this.set({
      answered: true,
      revealStage: 'answer',
      reveal: { correctIds: strings(ev.correctIds), me, opp, timedOut: !s.answered || s.picks.length === 0 },
    });
    const revealMs = Math.max(0, finite(ev.revealMs) ?? 0);
    const pointsMs = Math.max(0, finite(ev.pointsMs) ?? 0);
    this.timer('reveal', revealMs, () => {
      this.set({ revealStage: 'points', myScore: me?.total ?? this.state.myScore, oppScore: opp?.total ?? this.state.oppScore });
      this.timer('points', pointsMs, () => {
        this.set({ revealStage: 'none' });
        const finish = this.pendingFinish;
        const question = this.pendingQuestion;
        this.pendingFinish = null;
        this.pendingQuestion = null;
        if (finish) this.finish({ ...finish, myPoints: Math.max(finish.myPoints, this.state.myScore), oppPoints: Math.max(finish.oppPoints, this.state.oppScore) });
        else if (question) this.applyQuestion(question, false);
        else void this.reconcile();
      });
    });
  }

  private finishOrHold(res: DuelResult) {
    if (this.state.revealStage !== 'none') {
      this.pendingFinish = res;
      return;
    }
    this.finish(res);
  }

  private finish(res: DuelResult, record = true) {
    const s = this.state;
    if (s.phase === 'finished' || !s.matchId) return;
    const mid = s.matchId;
    this.stopMatch();
    this.set({
      phase: 'finished',
      result: { ...res, myPoints: Math.max(res.myPoints, s.myScore), oppPoints: Math.max(res.oppPoints, s.oppScore) },
    });
    if (record) this.record(mid);
    this.release();
  }

  private record(mid: string) {
    const body: Obj = { action: 'record', match_id: mid };
    const tz = timeZone();
    if (tz) body.tz = tz;
    void this.act(body);
  }

  forfeit = () => {
    const s = this.state;
    if (s.phase !== 'active' || !s.matchId) return;
    const mid = s.matchId;
    this.finish({ outcome: 'opponent', reason: 'forfeit', iLeft: true, rank: null, myPoints: s.myScore, oppPoints: s.oppScore }, false);
    void (async () => {
      await this.act({ action: 'forfeit', match_id: mid });
      this.record(mid);
      const r = await this.act({ action: 'view', match_id: mid });
      const now = this.state;
      if (!r.ok || now.matchId !== mid || now.phase !== 'finished' || !now.result || now.result.rank) return;
      const rank = readRank(obj(r.data).rank);
      if (rank) this.set({ result: { ...now.result, rank } });
    })();
  };

  resumed = () => {
    if (this.state.phase === 'confirming' || this.state.phase === 'active') void this.reconcile();
  };

  // ——— Ending ———

  // Stops everything of the match in play (timers, reconciliation, feed, held-back items).
  private stopMatch() {
    this.clear(...MATCH_TIMERS, 'reconcile');
    this.feed?.abort();
    this.feed = null;
    this.pendingQuestion = null;
    this.pendingFinish = null;
  }

  private closeMatch() {
    this.stopMatch();
    this.cursor = null;
    this.applied.clear();
  }

  private release() {
    this.clear('heartbeat');
    if (this.admitted) {
      const body: Obj = { action: 'release' };
      if (this.sessionToken) body.session_token = this.sessionToken;
      void this.act(body);
    }
    this.admitted = false;
    this.sessionToken = null;
    this.busy = false;
  }

  private teardown() {
    this.epoch += 1;
    this.clearAll();
    this.closeMatch();
    this.release();
    this.nudged = -1;
    this.failedViews = 0;
    this.reconciling = null;
  }

  leave = (notice: string | null = null) => {
    this.teardown();
    this.set({ ...initialDuelState, notice });
  };

  private fail(code: string) {
    const ranked = this.state.ranked;
    this.teardown();
    this.set({ ...initialDuelState, phase: 'error', error: code || 'failed', ranked });
  }

  dispose = () => {
    this.teardown();
    this.listeners.clear();
    this.disposed = true;
  };
}
