import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DuelEngine, NOTICE_CALLED_OFF, NOTICE_OPPONENT_LEFT, readDuelQuestion, type DuelRules } from '../../src/screens/duel/duelEngine';
import type { DuelTransport, FeedHandlers, FeedResult } from '../../src/screens/duel/duelTransport';
import { challengeCode, duelFailureText, rankNote, readHub, readLadder, seasonLeft, tierName } from '../../src/screens/duel/duelModel';
import type { WriteResult } from '../../src/client/local';

type Obj = Record<string, unknown>;
type Reply = WriteResult<Obj>;
const ok = (data: Obj = {}): Reply => ({ ok: true, data });
const bad = (error: string, status = 500): Reply => ({ ok: false, error, status });

const rules: DuelRules = { questionCount: 10, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000, broadcastGraceMs: 8_000 };
const MATCH = 'm-1';

interface Feed {
  matchId: string;
  cursor: string | null;
  h: FeedHandlers;
  signal: AbortSignal;
  at: number;
  end: (r: FeedResult) => void;
}

// A scripted native side: action replies by action name, question replies, and feed subscriptions
// that stay open until the test ends them.
class FakeTransport implements DuelTransport {
  calls: { action: string; body: Obj; at: number }[] = [];
  replies: Record<string, (body: Obj) => Reply> = {};
  questionReply: (index: number) => Reply = () => ok(question());
  questions: { index: number; at: number }[] = [];
  feeds: Feed[] = [];

  action(body: Obj) {
    const action = String(body.action);
    this.calls.push({ action, body, at: Date.now() });
    const f = this.replies[action];
    return Promise.resolve(f ? f(body) : ok());
  }
  question(_matchId: string, index: number) {
    this.questions.push({ index, at: Date.now() });
    return Promise.resolve(this.questionReply(index));
  }
  events(matchId: string, cursor: string | null, h: FeedHandlers, signal: AbortSignal) {
    return new Promise<FeedResult>((end) => this.feeds.push({ matchId, cursor, h, signal, at: Date.now(), end }));
  }
  sent(action: string) {
    return this.calls.filter((c) => c.action === action);
  }
  feed() {
    return this.feeds[this.feeds.length - 1];
  }
}

function question(over: Obj = {}) {
  return { subject: 'Fundamentals', stem: 'Which?', type: 'single', labelStyle: 'letter', options: [{ id: 'a', text: 'A' }, { id: 'b', text: 'B' }, { id: 'c', text: 'C' }], ...over };
}

let t: FakeTransport;
let engine: DuelEngine;
const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const s = () => engine.getState();

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  t = new FakeTransport();
  t.replies.admission = () => ok({ admitted: true, sessionToken: 'tok' });
  t.replies.enqueue = () => ok({ status: 'matched', matchId: MATCH, opponentName: 'Bea' });
  engine = new DuelEngine('exam-1', rules, t);
});

afterEach(() => {
  engine.dispose();
  vi.useRealTimers();
});

// Views in play: question `index` starting `startIn` ms from now, 20 s long.
function inPlay(index = 0, startIn = 1000, over: Obj = {}) {
  const start = Date.now() + startIn;
  const view = { status: 'active', serverNow: Date.now(), index, total: 10, startsAt: start, deadline: start + 20_000, myPoints: 0, oppPoints: 0, opponent: { name: 'Bea', tier: 2, stars: 1 }, ...over };
  t.replies.view = () => ok(view);
  return view;
}

async function toActive(kind: 'ranked' | 'friend' = 'ranked', q: Obj = {}) {
  const view = inPlay();
  t.questionReply = () => ok(question(q));
  if (kind === 'ranked') engine.startRanked();
  else {
    t.replies.create_challenge = () => ok({ code: 'ABC123' });
    t.replies.challenge_status = () => ok({ matchId: MATCH, opponentName: 'Bea' });
    engine.startFriend();
  }
  await tick(kind === 'friend' ? 2600 : 10);
  expect(s().phase).toBe('active');
  await tick(view.startsAt - Date.now());
  expect(s().question).not.toBeNull();
  return view;
}

function event(over: Obj) {
  t.feed().h.event!({ id: `e${Math.random()}`, at: String(Date.now()), now: Date.now(), ...over });
}

describe('confirmation', () => {
  const cases = [
    { name: 'ranked, accepted: searching again', kind: 'ranked' as const, accept: true, phase: 'searching', notice: NOTICE_OPPONENT_LEFT, requeued: true },
    { name: 'ranked, not accepted: back to the hub', kind: 'ranked' as const, accept: false, phase: 'hub', notice: NOTICE_CALLED_OFF, requeued: false },
    { name: 'friendly, accepted: back to the hub', kind: 'friend' as const, accept: true, phase: 'hub', notice: NOTICE_CALLED_OFF, requeued: false },
  ];
  it.each(cases)('an opponent who never accepts: $name', async (c) => {
    const t0 = Date.now();
    const deadline = t0 + 15_500 + (c.kind === 'friend' ? 2500 : 0);
    t.replies.view = () => ok({ status: 'pairing', serverNow: Date.now(), confirmDeadline: deadline, myConfirmed: false, oppConfirmed: false, ranked: c.kind === 'ranked' });
    t.replies.create_challenge = () => ok({ code: 'ABC123' });
    t.replies.challenge_status = () => ok({ matchId: MATCH, opponentName: 'Bea' });
    // Searching again finds nobody at once.
    t.replies.enqueue = () => ok(t.sent('enqueue').length > 1 ? { status: 'queued' } : { status: 'matched', matchId: MATCH, opponentName: 'Bea' });
    if (c.kind === 'ranked') engine.startRanked();
    else engine.startFriend();
    await tick(c.kind === 'friend' ? 2600 : 10);
    expect(s().phase).toBe('confirming');
    if (c.accept) engine.confirm(true);
    const enqueues = t.sent('enqueue').length;

    await tick(deadline + 1000 - Date.now());
    expect(t.sent('view').some((v) => v.at === deadline + 1000)).toBe(true);
    await tick(deadline + 2900 - Date.now());
    expect(s().phase).toBe('confirming');
    await tick(200);
    expect(s().phase).toBe(c.phase);
    expect(s().notice).toBe(c.notice);
    expect(s().matchId).toBeNull();
    expect(t.sent('enqueue').length > enqueues).toBe(c.requeued);
    expect(t.feed().signal.aborted).toBe(true);
  });

  it('"gone" after accepting calls the match off; declining leaves at once', async () => {
    t.replies.view = () => ok({ status: 'pairing', serverNow: Date.now(), confirmDeadline: Date.now() + 15_000 });
    t.replies.confirm = (b) => ok({ status: b.accept ? 'gone' : 'ok' });
    t.replies.enqueue = () => ok(t.sent('enqueue').length === 2 ? { status: 'queued' } : { status: 'matched', matchId: MATCH, opponentName: 'Bea' });
    engine.startRanked();
    await tick(10);
    engine.confirm(true);
    await tick(1);
    expect(s()).toMatchObject({ phase: 'searching', notice: NOTICE_OPPONENT_LEFT });
    await tick(2500);
    expect(s().phase).toBe('confirming');
    engine.confirm(false);
    expect(s().phase).toBe('hub');
    expect(t.sent('confirm').at(-1)!.body).toEqual({ action: 'confirm', match_id: MATCH, accept: false });
  });
});

describe('questions and answers', () => {
  it('a question during a reveal waits for the points stage to end', async () => {
    await toActive();
    event({ type: 'reveal', index: 0, correctIds: ['a'], me: { isCorrect: true, earned: 1, possible: 1, delta: 140, total: 140 }, opp: { total: 0 }, revealMs: 1000, pointsMs: 1000 });
    expect(s().revealStage).toBe('answer');
    await tick(500);
    event({ type: 'question', index: 1, total: 10, startsAt: Date.now() + 3000, deadline: Date.now() + 23_000 });
    expect(s().index).toBe(0);
    await tick(600);
    expect(s()).toMatchObject({ revealStage: 'points', index: 0, myScore: 140 });
    await tick(899);
    expect(s().index).toBe(0);
    await tick(1);
    expect(s()).toMatchObject({ revealStage: 'none', index: 1, answered: false, picks: [] });
  });

  const runOut = [
    { name: 'one pick locks in 750 ms before the deadline', pick: true },
    { name: 'no pick: answered at the deadline', pick: false },
  ];
  it.each(runOut)('$name, then one "advance" 150 ms after it', async ({ pick }) => {
    const view = await toActive();
    if (pick) engine.select('b');
    await tick(view.deadline - 751 - Date.now());
    expect(s().answered).toBe(false);
    await tick(1);
    expect(s().answered).toBe(pick);
    expect(t.sent('submit').map((c) => c.body)).toEqual(pick ? [{ action: 'submit', match_id: MATCH, index: 0, picks: ['b'] }] : []);
    await tick(750);
    expect(s().answered).toBe(true);
    await tick(149);
    expect(t.sent('advance')).toHaveLength(0);
    await tick(1);
    expect(t.sent('advance').map((c) => c.at)).toEqual([view.deadline + 150]);
    await tick(10_000);
    expect(t.sent('advance')).toHaveLength(1);
  });

  it('"select_n" with two to pick refuses a third and locks in only with exactly two', async () => {
    await toActive('ranked', { type: 'select_n', selectCount: 2 });
    engine.select('a');
    expect(engine.canLockIn()).toBe(false);
    engine.select('b');
    engine.select('c');
    expect(s().picks).toEqual(['a', 'b']);
    expect(engine.canLockIn()).toBe(true);
    engine.select('a');
    expect(s().picks).toEqual(['b']);
  });

  it('picks wait for the question’s start; a fetch retries "too_early" after 250 ms', async () => {
    inPlay(0, 5000);
    let n = 0;
    t.questionReply = () => (++n < 3 ? bad('too_early', 425) : ok(question()));
    engine.startRanked();
    await tick(10);
    await tick(4500 - 10);
    expect(t.questions.map((q) => q.at - t.questions[0].at)).toEqual([0]);
    await tick(500);
    expect(t.questions.map((q) => q.at - t.questions[0].at)).toEqual([0, 250, 500]);
    engine.select('a');
    expect(s().picks).toEqual(['a']);
  });

  it('each event id applies once; another match’s events and malformed ones change nothing', async () => {
    await toActive();
    const h = t.feed().h.event!;
    h({ id: 'e1', type: 'opponent-answered', index: 0 });
    expect(s().oppAnswered).toBe(true);
    h({ id: 'q1', type: 'question', index: 1, startsAt: Date.now() + 1000, deadline: Date.now() + 21_000 });
    h({ id: 'q1', type: 'question', index: 2, startsAt: Date.now() + 1000, deadline: Date.now() + 21_000 });
    expect(s().index).toBe(1);
    const before = s();
    const hostile: unknown[] = [
      null,
      'finished',
      [1],
      { type: 'finished', outcome: 'me' },
      { id: 5, type: 'finished' },
      { id: '', type: 'finished' },
      { id: 'x1', type: 'finished', matchId: 'other' },
      { id: 'x2', type: 'reveal', index: 'one', correctIds: 'a' },
      { id: 'x3', type: 'opponent-answered', index: Number.NaN },
      { id: 'x4', type: 'question', index: -3, startsAt: 'soon' },
      { id: 'x5', type: 'zap', now: 'yesterday' },
    ];
    for (const e of hostile) expect(() => engine.applyEvent(MATCH, e)).not.toThrow();
    engine.applyEvent('another-match', { id: 'x6', type: 'finished', outcome: 'me' });
    expect(s()).toEqual(before);
  });
});

describe('hostile views', () => {
  it('views with missing keys, other types and non-finite numbers change nothing they cannot read', async () => {
    await toActive();
    const views: unknown[] = [
      null,
      [],
      'x',
      { status: 7 },
      { status: 'active', index: '3', startsAt: {}, deadline: 'soon', opponent: 5, total: Infinity, myPoints: Number.NaN, oppPoints: '9', serverNow: 'never' },
      { status: 'active', index: -4, opponent: { name: 12, tier: 'top', stars: null } },
      { status: 'pairing', confirmDeadline: {}, myConfirmed: 'yes' },
    ];
    for (const v of views) {
      t.replies.view = () => ok(v as Obj);
      await expect(engine.reconcile()).resolves.toBeUndefined();
      expect(s()).toMatchObject({ phase: 'active', index: 0, total: 10, myScore: 0, oppScore: 0, opponent: { name: 'Bea', tier: 2, stars: 1 } });
      expect(s().question).not.toBeNull();
    }
    t.replies.view = () => ok({ status: 'finished', outcome: 42, rank: 'up', myPoints: 'lots', iLeft: 'no' });
    await engine.reconcile();
    expect(s()).toMatchObject({ phase: 'finished', result: { outcome: 'draw', rank: null, myPoints: 0, oppPoints: 0, iLeft: false } });
  });
});

describe('connection', () => {
  it('three failed views show the lost connection; the next event clears it', async () => {
    await toActive();
    t.replies.view = () => bad('offline', 503);
    await tick(2000 * 2);
    expect(s().connectionLost).toBe(false);
    await tick(2000);
    expect(s().connectionLost).toBe(true);
    event({ type: 'opponent-answered', index: 0 });
    expect(s().connectionLost).toBe(false);
  });

  it('the feed backs off from 500 to 8000 ms, and a clean end resets it', async () => {
    await toActive();
    const gaps: number[] = [];
    const step = async (r: FeedResult) => {
      const last = t.feed();
      const endedAt = Date.now();
      last.end(r);
      for (let i = 0; i < 400 && t.feed() === last; i++) await tick(25);
      gaps.push(t.feed().at - endedAt);
    };
    // The gap from a subscription's end to the next one is the wait.
    for (let i = 0; i < 6; i++) await step({ ok: false, cursor: 'c1', error: 'failed' });
    await step({ ok: true, cursor: 'c2' });
    await step({ ok: false, cursor: 'c2', error: 'offline' });
    expect(gaps).toEqual([500, 1000, 2000, 4000, 8000, 8000, 1000, 500]);
    expect(t.feed().cursor).toBe('c2');
  });

  it('"not_found", "reload" and "signed_out" end the feed for good', async () => {
    for (const error of ['not_found', 'reload', 'signed_out']) {
      await toActive();
      const n = t.feeds.length;
      t.feed().end({ ok: false, cursor: null, error });
      await tick(20_000);
      expect(t.feeds.length, error).toBe(n);
      engine.leave(null);
    }
  });
});

describe('ending', () => {
  it('forfeit shows the defeat at once and the rank from the next view', async () => {
    await toActive();
    let view: () => void = () => {};
    t.replies.view = () => ok({ status: 'finished', outcome: 'opponent', rank: { tierBefore: 2, tierAfter: 2, starsBefore: 1, starsAfter: 0 } });
    const slowView = new Promise<void>((r) => (view = r));
    const original = t.action.bind(t);
    t.action = (body) => (body.action === 'view' ? slowView.then(() => original(body)) : original(body));
    engine.forfeit();
    expect(s()).toMatchObject({ phase: 'finished', result: { outcome: 'opponent', reason: 'forfeit', iLeft: true, rank: null } });
    await tick(1);
    expect(t.sent('forfeit')).toHaveLength(1);
    view();
    await tick(1);
    expect(s().result!.rank).toEqual({ tierBefore: 2, tierAfter: 2, starsBefore: 1, starsAfter: 0 });
    expect(t.sent('release').map((c) => c.body)).toEqual([{ action: 'release', session_token: 'tok' }]);
  });

  it('a finish keeps the larger of the reported and the running scores and records the match', async () => {
    await toActive();
    event({ type: 'reveal', index: 0, correctIds: ['a'], me: { total: 140 }, opp: { total: 90 }, revealMs: 10, pointsMs: 10 });
    event({ type: 'finished', outcome: 'me', reason: 'score', rank: { tierBefore: 1, tierAfter: 2, starsBefore: 4, starsAfter: 0 } });
    expect(s().phase).toBe('active');
    await tick(25);
    expect(s()).toMatchObject({ phase: 'finished', result: { outcome: 'me', myPoints: 140, oppPoints: 90 } });
    expect(t.sent('record')).toHaveLength(1);
  });

  it('leaves no timer behind after 50 starts and teardowns', async () => {
    t.replies.admission = () => ok({ admitted: false, ahead: 3 });
    for (let i = 0; i < 50; i++) {
      if (i % 3 === 0) engine.startRanked();
      else if (i % 3 === 1) engine.startFriend();
      else engine.join('ABC123');
      await tick(4100);
      engine.leave(null);
      expect(vi.getTimerCount()).toBe(0);
    }
    t.replies.admission = () => ok({ admitted: true });
    await toActive();
    engine.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('duel words and data', () => {
  it('the challenge field keeps six letters and digits, upper case', () => {
    expect(challengeCode('ab-c12x9')).toBe('ABC12X');
    expect(challengeCode(' é?')).toBe('');
  });

  it('rank notes after a match', () => {
    const r = (tb: number, ta: number, sb: number, sa: number) => ({ tierBefore: tb, tierAfter: ta, starsBefore: sb, starsAfter: sa });
    const res = (outcome: 'me' | 'opponent' | 'draw', rank: ReturnType<typeof r> | null) => ({ outcome, reason: '', iLeft: false, rank, myPoints: 0, oppPoints: 0 });
    const cases: [boolean, ReturnType<typeof res>, string | null][] = [
      [true, res('opponent', r(1, 1, 0, 0)), 'TIER FLOOR HOLDS · NO STAR LOST'],
      [true, res('me', r(1, 2, 4, 0)), 'PROMOTED · EXPERT'],
      [true, res('me', r(1, 1, 2, 3)), '+1 STAR'],
      [true, res('opponent', r(1, 1, 3, 2)), '−1 STAR'],
      [true, res('draw', r(1, 1, 3, 3)), 'NO CHANGE'],
      [true, res('draw', null), 'NO CHANGE'],
      [true, res('me', null), null],
      [false, res('me', r(1, 2, 4, 0)), 'FRIENDLY MATCH · UNRANKED'],
    ];
    for (const [ranked, result, want] of cases) expect(rankNote(ranked, result)).toBe(want);
  });

  it('the season countdown, and the short name once it has passed', () => {
    const now = Date.parse('2026-05-04T00:00:00Z');
    expect(seasonLeft('2026-05-06T05:30:00Z', now)).toBe('2d 5h');
    expect(seasonLeft('2026-05-04T03:07:30Z', now)).toBe('3h 7m');
    expect(seasonLeft('2026-05-03T00:00:00Z', now)).toBeNull();
    expect(seasonLeft('next month', now)).toBeNull();
    expect(seasonLeft(null, now)).toBeNull();
  });

  it('failure texts and tiers', () => {
    expect(duelFailureText('join_busy')).toBe("You're already in a duel — finish it first.");
    expect(duelFailureText('join_weird')).toBe('Something went wrong with the duel. Please try again.');
    expect([tierName(-1), tierName(2.9), tierName(9), tierName('3'), tierName(Number.NaN)]).toEqual(['Apprentice', 'Expert', 'Luminary', 'Apprentice', 'Apprentice']);
  });

  it('hostile hubs, ladders and questions read as defaults', () => {
    const replies: unknown[] = [null, 'x', [], { exam: 1, data: { rules: { questionCount: -4, perQuestionMs: Infinity }, rank: { tier: 'top', stars: -2 } } }];
    for (const r of replies) {
      const hub = readHub(r);
      expect(hub.rules.questionCount).toBe(10);
      expect(hub.rules.perQuestionMs).toBe(20_000);
      expect(hub.rank).toMatchObject({ tier: 0, stars: 0 });
    }
    const big = readLadder({ data: { entries: Array.from({ length: 10_000 }, (_, i) => (i % 2 ? { name: i, tier: 99, wins: -1 } : 'row')), me: { rank: 'first' } } });
    expect(big.entries).toHaveLength(5000);
    expect(big.entries[0]).toMatchObject({ rank: 2, name: 'Reviewer', tier: 5, wins: 0 });
    expect(big.me.rank).toBeNull();
    expect(readDuelQuestion({ options: [{ id: 3 }, null] })).toBeNull();
    expect(readDuelQuestion({ type: 'select_n', selectCount: 0, options: [{ id: 'a' }] })).toMatchObject({ type: 'select_n', selectCount: null });
  });
});
