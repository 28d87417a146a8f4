// The duel screens' data read from outside replies, and their words: tiers, rank notes, failure texts,
// the season countdown and the challenge code field.
import { arr, num, obj, str } from '../../components/study/format';
import type { DuelResult, DuelRules } from './duelEngine';

export const tierNames = ['Apprentice', 'Adept', 'Expert', 'Master', 'Grandmaster', 'Luminary'];
export const tierGlyphs = ['I', 'II', 'III', 'IV', 'V', '∞'];
export const tierColours = ['var(--tier0)', 'var(--tier1)', 'var(--tier2)', 'var(--gold)', 'var(--bright-gold)', 'var(--gold)'];
export const TOP_TIER = 5;

// A tier value floored and clamped to the six tiers; anything else is the first.
export function tierOf(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(TOP_TIER, Math.max(0, Math.floor(v))) : 0;
}

export function tierName(v: unknown): string {
  return tierNames[tierOf(v)];
}

// The six-character challenge code as typed: letters and digits only, upper case.
export function challengeCode(typed: string): string {
  return typed.replace(/[^A-Za-z0-9]/g, '').toUpperCase().slice(0, 6);
}

const startFailures: Record<string, string> = {
  no_questions: 'No questions are ready for duels in this exam yet.',
  join_no_questions: 'No questions are ready for duels in this exam yet.',
  challenge_expired: 'The challenge expired.',
  join_self: "You can't accept your own challenge.",
  join_busy: "You're already in a duel — finish it first.",
  join_expired: 'This challenge has expired.',
  join_not_found: 'Challenge not found.',
  not_found: 'Challenge not found.',
  offline: "You're offline — duels need a connection.",
  pvp_disabled: 'Duels are temporarily unavailable.',
  sync_paused: 'Cloud sync is under maintenance. Try again in a few minutes.',
  rate_limited: 'Too many requests. Wait a moment and try again.',
  busy: 'Too many requests. Wait a moment and try again.',
};

export function duelFailureText(code: string | null): string {
  return code && Object.prototype.hasOwnProperty.call(startFailures, code) ? startFailures[code] : 'Something went wrong with the duel. Please try again.';
}

// The note under the crest after a match.
export function rankNote(ranked: boolean, result: DuelResult): string | null {
  if (!ranked) return 'FRIENDLY MATCH · UNRANKED';
  const r = result.rank;
  if (!r) return result.outcome === 'draw' ? 'NO CHANGE' : null;
  const before = tierOf(r.tierBefore);
  const after = tierOf(r.tierAfter);
  if (after > before) return `PROMOTED · ${tierNames[after].toUpperCase()}`;
  if (after === before && r.starsAfter > r.starsBefore) return '+1 STAR';
  if (after < before || r.starsAfter < r.starsBefore) return '−1 STAR';
  if (result.outcome === 'opponent') return 'TIER FLOOR HOLDS · NO STAR LOST';
  return 'NO CHANGE';
}

// Time left in the season, or null when no end is given or it has passed.
export function seasonLeft(endsAt: unknown, now: number): string | null {
  if (typeof endsAt !== 'string' && typeof endsAt !== 'number') return null;
  const end = typeof endsAt === 'number' ? endsAt : Date.parse(endsAt);
  if (!Number.isFinite(end) || end <= now) return null;
  const minutes = Math.floor((end - now) / 60_000);
  const hours = Math.floor(minutes / 60);
  if (hours >= 24) return `${Math.floor(hours / 24)}d ${hours % 24}h`;
  return `${hours}h ${minutes % 60}m`;
}

export interface DuelRank {
  tier: number;
  stars: number;
  rank: number | null;
  seasonOrdinal: number | null;
}

export interface DuelHub {
  examId: string;
  shortName: string;
  enabled: boolean;
  rules: DuelRules;
  rank: DuelRank;
}

const positive = (v: unknown, fallback: number): number => {
  const n = num(v, fallback);
  return n > 0 ? n : fallback;
};
const wholeOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? Math.floor(v) : null);

export const defaultRules: DuelRules = {
  questionCount: 10,
  perQuestionMs: 20_000,
  basePoints: 100,
  speedPoints: 50,
  confirmMs: 15_000,
  broadcastGraceMs: 8_000,
};

export function readRank(v: unknown): DuelRank {
  const r = obj(v);
  return { tier: tierOf(r.tier), stars: Math.max(0, Math.floor(num(r.stars))), rank: wholeOrNull(r.rank), seasonOrdinal: wholeOrNull(r.seasonOrdinal) };
}

export function readHub(v: unknown): DuelHub {
  const o = obj(v);
  const exam = obj(o.exam);
  const data = obj(o.data);
  const rules = obj(data.rules);
  return {
    examId: str(exam.id),
    shortName: str(exam.shortName),
    enabled: data.enabled !== false,
    rules: {
      questionCount: Math.floor(positive(rules.questionCount, defaultRules.questionCount)),
      perQuestionMs: positive(rules.perQuestionMs, defaultRules.perQuestionMs),
      basePoints: Math.max(0, num(rules.basePoints, defaultRules.basePoints)),
      speedPoints: Math.max(0, num(rules.speedPoints, defaultRules.speedPoints)),
      confirmMs: positive(rules.confirmMs, defaultRules.confirmMs),
      broadcastGraceMs: Math.max(0, num(rules.broadcastGraceMs, defaultRules.broadcastGraceMs)),
    },
    rank: readRank(data.rank),
  };
}

export interface LadderEntry {
  rank: number;
  name: string;
  tier: number;
  stars: number;
  wins: number;
  losses: number;
  me: boolean;
}

export interface Ladder {
  shortName: string;
  entries: LadderEntry[];
  me: DuelRank & { seasonEndsAt: unknown };
}

export function readLadder(v: unknown): Ladder {
  const o = obj(v);
  const data = obj(o.data);
  const entries: LadderEntry[] = [];
  arr(data.entries).forEach((e, i) => {
    if (e === null || typeof e !== 'object' || Array.isArray(e)) return;
    const x = e as Record<string, unknown>;
    entries.push({
      rank: wholeOrNull(x.rank) ?? i + 1,
      name: str(x.name, 'Reviewer') || 'Reviewer',
      tier: tierOf(x.tier),
      stars: Math.max(0, Math.floor(num(x.stars))),
      wins: Math.max(0, Math.floor(num(x.wins))),
      losses: Math.max(0, Math.floor(num(x.losses))),
      me: x.me === true,
    });
  });
  const me = obj(data.me);
  return { shortName: str(obj(o.exam).shortName), entries, me: { ...readRank(me), seasonEndsAt: me.seasonEndsAt } };
}

// Wins over games in whole percent; null without games.
export function winRate(wins: number, losses: number): number | null {
  const games = wins + losses;
  return games > 0 ? Math.round((wins / games) * 100) : null;
}
