// The views that cover the page while a duel is on: the confirmation, the match and the result.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { BrandMark } from '../../components/BrandMark';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { RichText } from '../../components/RichText';
import { ImageStrip, OptionRow, PicksHint } from '../../components/study/StudyDisplay';
import { optionLabel, optionState, type OptionState } from '../../components/study/format';
import { skyRandom } from '../tutor/sky';
import { Crest, Stars } from './Crest';
import { maxPicks, type DuelEngine, type DuelState } from './duelEngine';
import { rankNote, tierName, type DuelRank } from './duelModel';

// The current time, refreshed every `ms` while mounted.
export function useTick(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

function Seal({ ready }: { ready: boolean }) {
  return <span className={ready ? 'duel-seal ready' : 'duel-seal'}>{ready ? '✓ READY' : 'NOT READY'}</span>;
}

function CountRing({ fraction, text, tone, label }: { fraction: number; text: string; tone: 'calm' | 'alarm'; label?: string }) {
  const r = 42;
  const c = 2 * Math.PI * r;
  const f = Math.max(0, Math.min(1, Number.isFinite(fraction) ? fraction : 0));
  return (
    <div className={`count-ring ${tone}`} role={label ? 'timer' : undefined} aria-label={label}>
      <svg viewBox="0 0 100 100" aria-hidden="true">
        <circle cx="50" cy="50" r={r} className="count-track" />
        <circle cx="50" cy="50" r={r} className="count-arc" strokeDasharray={`${c * f} ${c}`} transform="rotate(-90 50 50)" />
      </svg>
      <span className="count-text mono">{text}</span>
    </div>
  );
}

export function opponentInitial(name: string): string {
  const t = name.trim();
  return t ? String.fromCodePoint(t.codePointAt(0)!).toUpperCase() : 'K';
}

export function ConfirmView({ s, engine, rank, confirmMs }: { s: DuelState; engine: DuelEngine; rank: DuelRank; confirmMs: number }) {
  const now = useTick(250);
  const remaining = s.confirmDeadline !== null ? Math.max(0, s.confirmDeadline - now) : confirmMs;
  const seconds = Math.ceil(remaining / 1000);
  const alarm = seconds <= 3 && !s.iConfirmed;
  return (
    <div className="duel-confirm">
      <div className="kicker duel-eyebrow">{s.ranked ? 'RANKED DUEL' : 'FRIENDLY MATCH'}</div>
      <div className="versus">
        <div className="side">
          <span className="duel-avatar" aria-hidden="true">
            Y
          </span>
          <Crest tier={rank.tier} size={54} />
          <span className="side-name">You</span>
          <Stars tier={rank.tier} stars={rank.stars} />
          <Seal ready={s.iConfirmed} />
        </div>
        <span className="vs">VS</span>
        <div className="side">
          <span className="duel-avatar opp" aria-hidden="true">
            {opponentInitial(s.opponent.name)}
          </span>
          <Crest tier={s.opponent.tier} size={54} />
          <span className="side-name">{s.opponent.name}</span>
          <Stars tier={s.opponent.tier} stars={s.opponent.stars} />
          <Seal ready={s.oppConfirmed} />
        </div>
      </div>
      <CountRing fraction={remaining / Math.max(remaining, confirmMs)} text={String(seconds)} tone={alarm ? 'alarm' : 'calm'} />
      <div className="kicker">TO ACCEPT</div>
      {!s.iConfirmed ? (
        <div className="duel-actions">
          <button type="button" className="btn-ghost" onClick={() => engine.confirm(false)}>
            Decline
          </button>
          <button type="button" className="btn" onClick={() => engine.confirm(true)}>
            Accept
          </button>
        </div>
      ) : s.oppConfirmed ? (
        <p className="duel-wait">✓ Both locked in — starting duel</p>
      ) : (
        <p className="duel-wait">Waiting for {s.opponent.name} to lock in…</p>
      )}
    </div>
  );
}

function revealState(id: string, s: DuelState, multi: boolean): OptionState {
  if (!s.reveal) return s.picks.includes(id) ? 'picked' : 'idle';
  return optionState(id, s.picks, s.reveal.correctIds, multi ? 'sata' : 'single');
}

export function verdictOf(s: DuelState): { words: string; tone: 'gold' | 'green' | 'red' } | null {
  const me = s.reveal?.me;
  if (!s.reveal) return null;
  const earned = me?.earned ?? 0;
  if (s.reveal.timedOut && earned <= 0) return { words: 'Time’s up', tone: 'gold' };
  if (me?.isCorrect) return { words: 'Correct', tone: 'green' };
  if (earned > 0) return { words: 'Partial', tone: 'gold' };
  return { words: 'Incorrect', tone: 'red' };
}

function ScoreRows({ s }: { s: DuelState }) {
  const rows = [
    { who: 'YOU', total: s.myScore, a: s.reveal?.me ?? null },
    { who: s.opponent.name.toUpperCase(), total: s.oppScore, a: s.reveal?.opp ?? null },
  ].sort((x, y) => y.total - x.total);
  const tie = rows[0].total === rows[1].total;
  return (
    <div className="score-board">
      <div className="kicker">SCORE</div>
      {rows.map((r, i) => (
        <div key={r.who} className="score-row">
          <span className="crown" aria-label={!tie && i === 0 ? 'Leading' : undefined}>
            {!tie && i === 0 ? '♛' : ''}
          </span>
          <span className="score-who">{r.who}</span>
          {r.a && !r.a.isCorrect && r.a.earned > 0 ? <span className="duel-seal partial">PARTIAL</span> : null}
          <span className="mono score-delta">+{Math.round(r.a?.delta ?? 0)}</span>
          <span className="mono score-total">{Math.round(r.total)}</span>
        </div>
      ))}
    </div>
  );
}

export function MatchView({ s, engine, shortName, forfeiting, setForfeiting }: { s: DuelState; engine: DuelEngine; shortName: string; forfeiting: boolean; setForfeiting: (v: boolean) => void }) {
  const now = useTick(200);
  const q = s.question;
  const multi = q ? q.type !== 'single' : false;
  const started = s.startsAt === null || now >= s.startsAt;
  const forfeitDialog = forfeiting ? (
    <ConfirmDialog
      title="Forfeit duel?"
      message={s.ranked ? 'You’ll lose the match and a star. Your opponent wins.' : 'You’ll lose the match. Your opponent wins.'}
      confirmLabel="Forfeit"
      danger
      onConfirm={() => {
        setForfeiting(false);
        engine.forfeit();
      }}
      onClose={() => setForfeiting(false)}
    />
  ) : null;

  if (!started && s.revealStage === 'none' && s.startsAt !== null) {
    const left = s.startsAt - now;
    return (
      <div className="duel-ready">
        <div className="kicker">
          QUESTION {s.index + 1} OF {s.total}
        </div>
        <p className="ready-words">Get ready</p>
        <p className="ready-count mono" aria-live="polite">
          {left <= 450 ? 'Go!' : Math.min(3, Math.ceil(left / 1000))}
        </p>
        {forfeitDialog}
      </div>
    );
  }

  const length = s.startsAt !== null && s.deadline !== null ? Math.max(1, s.deadline - s.startsAt) : 1;
  const leftMs = s.deadline !== null ? Math.max(0, s.deadline - now) : 0;
  const secs = s.answered ? 0 : Math.ceil(leftMs / 1000);
  const alarm = !s.answered && secs <= 5;
  const max = q ? maxPicks(q) : 1;
  const verdict = s.revealStage === 'answer' ? verdictOf(s) : null;
  const correct = q && s.reveal ? q.options.map((o, i) => ({ o, i })).filter(({ o }) => s.reveal!.correctIds.includes(o.id)) : [];

  return (
    <div className="duel-match">
      <div className="duel-bar">
        <BrandMark size={26} />
        <span className="duel-bar-title">
          {s.ranked ? 'Ranked duel' : 'Friendly match'} · {shortName}
        </span>
        <span className={s.connectionLost ? 'live-dot lost' : 'live-dot'}>{s.connectionLost ? 'RECONNECTING' : 'LIVE'}</span>
      </div>
      {s.connectionLost ? (
        <p className="duel-banner" role="status">
          Connection lost — reconnecting…
        </p>
      ) : null}
      <div className="duel-arena">
        <aside className="duel-rail">
          <div className="kicker">
            QUESTION {s.index + 1} / {s.total}
          </div>
          <div className="rail-score">
            <span className="kicker">YOU</span>
            <span className="mono rail-points">{Math.round(s.myScore)}</span>
          </div>
          <CountRing fraction={s.answered ? 0 : leftMs / length} text={String(secs)} tone={alarm ? 'alarm' : 'calm'} label={`${secs} seconds left`} />
          <span className="kicker">SEC</span>
          <div className="rail-score">
            <span className="kicker">{s.opponent.name.toUpperCase()}</span>
            <span className="mono rail-points">{Math.round(s.oppScore)}</span>
          </div>
          <p className={s.oppAnswered ? 'opp-answered shown' : 'opp-answered'} aria-hidden={!s.oppAnswered}>
            {s.opponent.name} answered ✓
          </p>
          <button type="button" className="btn-ghost forfeit-btn" onClick={() => setForfeiting(true)}>
            Forfeit
          </button>
        </aside>
        <section className="duel-question">
          {!q ? (
            <div className="duel-loading" role="status">
              <span className="spinner" aria-hidden="true" />
              <span className="sr-only">Loading the question</span>
            </div>
          ) : (
            <>
              {q.subject ? <div className="kicker">{q.subject.toUpperCase()}</div> : null}
              <RichText text={q.stem} className="stem q-stem" />
              <ImageStrip urls={q.stemImages} label="Question" />
              {multi ? <PicksHint type={q.type} selectCount={q.selectCount} keys={max} picks={s.picks.length} /> : null}
              <div className="opts">
                {q.options.map((o, i) => {
                  const picked = s.picks.includes(o.id);
                  const full = q.type === 'select_n' && s.picks.length >= max && !picked;
                  return (
                    <OptionRow
                      key={o.id}
                      index={i}
                      labelStyle={q.labelStyle}
                      text={o.text}
                      images={o.images}
                      state={revealState(o.id, s, multi)}
                      multi={multi}
                      disabled={s.answered || full}
                      onClick={() => engine.select(o.id)}
                    />
                  );
                })}
              </div>
              {s.revealStage === 'none' && !s.reveal ? (
                s.answered ? (
                  <p className="duel-wait">
                    {s.picks.length > 0 ? `Answer locked — waiting for ${s.opponent.name}…` : `Time's up — waiting for ${s.opponent.name}…`}
                  </p>
                ) : (
                  <button type="button" className="btn lock-btn" disabled={!engine.canLockIn()} onClick={() => engine.lockIn()}>
                    {s.picks.length === 0 ? 'Select an answer' : 'Lock in answer'}
                  </button>
                )
              ) : null}
              {verdict ? (
                <section className={`duel-verdict tone-${verdict.tone}`}>
                  <p className="verdict-words">{verdict.words}</p>
                  {s.reveal?.me && s.reveal.me.possible > 1 ? (
                    <p className="mono help">
                      {s.reveal.me.earned} of {s.reveal.me.possible} points
                    </p>
                  ) : null}
                  <div className="kicker">{correct.length === 1 ? 'CORRECT ANSWER' : 'CORRECT ANSWERS'}</div>
                  {correct.map(({ o, i }) => (
                    <p key={o.id} className="correct-line">
                      <span className="mono">{optionLabel(i, q.labelStyle)}</span> <RichText inline text={o.text} />
                    </p>
                  ))}
                </section>
              ) : null}
              {s.revealStage === 'points' ? <ScoreRows s={s} /> : null}
            </>
          )}
        </section>
      </div>
      {forfeitDialog}
    </div>
  );
}

const confettiColours = ['var(--gold)', 'var(--accent)', 'var(--green)', 'var(--bright-gold)', 'var(--info)'];

// The 44 pieces of a victory, the same every time.
export const confetti = (() => {
  const r = skyRandom(7);
  return Array.from({ length: 44 }, () => ({
    left: r() * 100,
    colour: confettiColours[Math.floor(r() * confettiColours.length)],
    w: 5 + r() * 5,
    h: 8 + r() * 8,
    delay: r() * 0.8,
    duration: 2.2 + r() * 1.2,
    turn: (r() * 2 - 1) * 360,
    drift: (r() * 2 - 1) * 80,
  }));
})();

export function resultLine(s: DuelState): { verdict: string; tone: string; line: string } {
  const res = s.result!;
  const name = s.opponent.name;
  if (res.outcome === 'me') {
    const line = res.reason === 'afk' ? `${name} left the duel.` : res.reason === 'forfeit' ? `${name} forfeited.` : `You out-scored ${name}.`;
    return { verdict: 'Victory', tone: 'green', line };
  }
  if (res.outcome === 'opponent') return { verdict: 'Defeat', tone: 'red', line: res.iLeft ? 'You forfeited.' : `${name} edged you out.` };
  return { verdict: 'Draw', tone: 'gold', line: 'Dead even — no ground gained.' };
}

export function ResultView({ s, engine, rank }: { s: DuelState; engine: DuelEngine; rank: DuelRank }) {
  const res = s.result!;
  const { verdict, tone, line } = resultLine(s);
  const r = res.rank;
  const tier = r ? r.tierAfter : rank.tier;
  const stars = r ? r.starsAfter : rank.stars;
  const sameTier = r != null && Math.floor(r.tierAfter) === Math.floor(r.tierBefore);
  const popAt = sameTier && r!.starsAfter > r!.starsBefore ? r!.starsAfter - 1 : undefined;
  const drainAt = sameTier && r!.starsAfter < r!.starsBefore ? r!.starsBefore - 1 : undefined;
  const note = rankNote(s.ranked, res);
  const pieces = useMemo(() => (res.outcome === 'me' ? confetti : []), [res.outcome]);
  return (
    <div className="duel-result">
      {pieces.length > 0 ? (
        <div className="confetti" aria-hidden="true">
          {pieces.map((p, i) => (
            <span
              key={i}
              style={
                {
                  left: `${p.left}%`,
                  width: p.w,
                  height: p.h,
                  background: p.colour,
                  animationDelay: `${p.delay}s`,
                  animationDuration: `${p.duration}s`,
                  '--turn': `${p.turn}deg`,
                  '--drift': `${p.drift}px`,
                } as CSSProperties
              }
            />
          ))}
        </div>
      ) : null}
      <div className="kicker duel-eyebrow">{s.ranked ? 'RANKED DUEL · FINAL' : 'FRIENDLY MATCH · FINAL'}</div>
      <h2 className={`result-verdict tone-${tone}`}>{verdict}</h2>
      <p className="result-line-text">{line}</p>
      <p className="result-points mono">
        {Math.round(res.myPoints)} – {Math.round(res.oppPoints)}
      </p>
      <div className="result-rank">
        <Crest tier={tier} size={64} />
        <span className="result-tier">{tierName(tier)}</span>
        <Stars tier={tier} stars={stars} popAt={popAt} drainAt={drainAt} />
        {note ? <span className="kicker rank-note">{note}</span> : null}
      </div>
      <div className="duel-actions">
        <button type="button" className="btn" onClick={() => engine.rematch()}>
          {s.ranked ? 'Rematch' : 'Ranked match'}
        </button>
        <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>
          Done
        </button>
      </div>
    </div>
  );
}
