// "/study/duel": the duel lobby, with the confirmation, match and result views over the page while a
// duel is on.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { DialogFrame } from '../../components/study/ReportDialog';
import { useCopied } from '../../components/useCopied';
import { LocalError, useLocalQuery } from '../../client/local';
import { skyRandom } from '../tutor/sky';
import { Crest, Stars } from './Crest';
import { DuelEngine, type DuelState } from './duelEngine';
import { duelTransport, type DuelTransport } from './duelTransport';
import { challengeCode, duelFailureText, readHub, tierName, type DuelHub, type DuelRank } from './duelModel';
import { ConfirmView, MatchView, ResultView } from './DuelViews';

// The arena's floating motes, the same every time.
const motes = (() => {
  const r = skyRandom(41);
  return Array.from({ length: 16 }, () => ({ size: 1.5 + 2.5 * r(), left: 8 + 84 * r(), duration: 9 + 9 * r(), delay: -18 * r() }));
})();

export function DuelOffline({ title }: { title: string }) {
  return (
    <div className="page duel-offline" data-skel-page={title === 'Duel' ? 'duel' : 'ladder'}>
      <h1 className="page-title">{title}</h1>
      <div className="card">
        <p className="duel-offline-text">Duels need a connection. Connect to the internet, then try again.</p>
        <AppLink href="/study" className="btn-ghost">
          Back to Study
        </AppLink>
      </div>
    </div>
  );
}

export function DuelReadFailure({ error, retry, title }: { error: unknown; retry: () => void; title: string }) {
  if (error instanceof LocalError && (error.code === 'not_found' || error.status === 404)) return <NotFoundPage notFound />;
  if (error instanceof LocalError && error.code === 'offline') return <DuelOffline title={title} />;
  return <LoadFailure retry={retry} />;
}

function JoinDialog({ onJoin, onClose }: { onJoin: (code: string) => void; onClose: () => void }) {
  const [code, setCode] = useState('');
  const ok = code.length === 6;
  const join = () => {
    if (!ok) return;
    onClose();
    onJoin(code);
  };
  return (
    <DialogFrame
      title="Join a duel"
      lede="Enter the 6-character code your friend shared."
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn" disabled={!ok} onClick={join}>
            Join
          </button>
        </>
      }
    >
      <label className="join-field">
        <span className="label">Challenge code</span>
        <input
          className="text-field mono join-code"
          placeholder="ABC123"
          autoComplete="off"
          spellCheck={false}
          value={code}
          onChange={(e) => setCode(challengeCode(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              join();
            }
          }}
        />
      </label>
    </DialogFrame>
  );
}

function CopyCode({ code }: { code: string }) {
  const [copied, copy] = useCopied();
  return (
    <button type="button" className="btn-ghost" onClick={() => copy(code)}>
      {copied ? '✓ Copied!' : 'Copy code'}
    </button>
  );
}

function Lobby({ hub, s, engine, rank }: { hub: DuelHub; s: DuelState; engine: DuelEngine; rank: DuelRank }) {
  const [joining, setJoining] = useState(false);
  const r = hub.rules;
  let body;
  if (!hub.enabled) {
    body = (
      <div className="duel-resting">
        <h2 className="section-title">Duels are resting</h2>
        <p className="help">Duels are temporarily unavailable. Check back soon.</p>
      </div>
    );
  } else if (s.phase === 'admitting' || s.phase === 'searching') {
    body = (
      <div className="duel-search" role="status">
        <div className="radar" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
        <h2 className="section-title">{s.phase === 'admitting' ? 'Finding a duel…' : 'Searching for an opponent…'}</h2>
        <p className="help">
          {s.ranked ? 'Matching you with a real examinee at your rank. Hang tight — worthy rivals are worth the wait.' : "Setting up your friend's duel."}
        </p>
        {s.phase === 'admitting' && s.ahead > 0 ? (
          <span className="pill">
            {s.ahead} {s.ahead === 1 ? 'player' : 'players'} ahead of you
          </span>
        ) : null}
        <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>
          Cancel
        </button>
      </div>
    );
  } else if (s.phase === 'share') {
    const code = s.code ?? '';
    body = (
      <div className="duel-share">
        <div className="kicker">CHALLENGE READY</div>
        <h2 className="section-title">Send this code to a friend</h2>
        <p className="share-code mono" aria-label={`Challenge code ${code.split('').join(' ')}`}>
          {code}
        </p>
        <CopyCode code={code} />
        <div className="status-line">
          <span className="spinner" aria-hidden="true" />
          <span>Waiting for your friend to join…</span>
        </div>
        <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>
          Cancel
        </button>
      </div>
    );
  } else if (s.phase === 'error') {
    body = (
      <div className="duel-error" role="alert">
        <h2 className="section-title">Couldn't start the duel</h2>
        <p className="help">{duelFailureText(s.error)}</p>
        <div className="duel-actions">
          <button type="button" className="btn" onClick={() => engine.retry()}>
            Try again
          </button>
          <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>
            Back
          </button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="duel-panes">
        <section className="card duel-me">
          <div className="crest-float">
            <Crest tier={rank.tier} size={96} />
          </div>
          <p className="kicker duel-tier">{tierName(rank.tier).toUpperCase()}</p>
          <Stars tier={rank.tier} stars={rank.stars} />
          <p className="kicker">{rank.rank != null ? `#${rank.rank} ON THE LADDER` : 'NOT RANKED YET THIS SEASON'}</p>
          <AppLink href="/study/duel/ladder" className="link-btn">
            TOP DUELISTS
          </AppLink>
        </section>
        <section className="card duel-choose">
          <h2 className="kicker">CHOOSE YOUR MATCH</h2>
          <button type="button" className="match-choice primary" onClick={() => engine.startRanked()}>
            <Icon name="star" size={20} />
            Ranked Match
          </button>
          <button type="button" className="match-choice" onClick={() => engine.startFriend()}>
            <Icon name="community" size={20} />
            Challenge a Friend
          </button>
          <button type="button" className="match-choice" onClick={() => setJoining(true)}>
            <Icon name="plus" size={20} />
            Join by Code
          </button>
          <p className="help">Ranked matches win or lose a star. Friend duels don't count toward your rank.</p>
        </section>
      </div>
    );
  }
  return (
    <div className="page duel" data-skel-page="duel">
      <AppLink href="/study" className="crumb">
        <Icon name="back" size={16} />
        Study
      </AppLink>
      <header className="arena">
        <div className="motes" aria-hidden="true">
          {motes.map((m, i) => (
            <span key={i} style={{ width: m.size, height: m.size, left: `${m.left}%`, animationDuration: `${m.duration}s`, animationDelay: `${m.delay}s` }} />
          ))}
        </div>
        <div className="arena-text">
          <div className="kicker">COMPETE</div>
          <h1 className="page-title">Duel</h1>
        </div>
        <span className="kicker arena-exam">
          {hub.shortName.toUpperCase()}
          {rank.seasonOrdinal != null ? ` · SEASON ${rank.seasonOrdinal}` : ''}
        </span>
      </header>
      {s.notice && (s.phase === 'hub' || s.phase === 'searching') ? (
        <p className="notice duel-notice" role="status">
          {s.notice}
        </p>
      ) : null}
      {body}
      <section className="rules-strip" aria-label="Rules">
        <div>
          <span className="kicker">QUESTIONS</span>
          <strong>{r.questionCount}</strong>
          <span className="help">same set for both of you</span>
        </div>
        <div>
          <span className="kicker">PER QUESTION</span>
          <strong>{Math.round(r.perQuestionMs / 1000)} s</strong>
          <span className="help">answers lock when time runs out</span>
        </div>
        <div>
          <span className="kicker">POINTS</span>
          <strong>
            {r.basePoints} + {r.speedPoints}
          </strong>
          <span className="help">
            for a correct answer, plus up to {r.speedPoints} for speed
          </span>
        </div>
        <div>
          <span className="kicker">SCHOLAR'S PATH</span>
          <strong>6 tiers</strong>
          <span className="help">five stars each; you never drop below a tier you earned</span>
        </div>
      </section>
      {joining ? <JoinDialog onJoin={(code) => engine.join(code)} onClose={() => setJoining(false)} /> : null}
    </div>
  );
}

const typing = (el: Element | null) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || (el instanceof HTMLElement && el.isContentEditable);

export function DuelArena({ hub, transport = duelTransport }: { hub: DuelHub; transport?: DuelTransport }) {
  const rulesKey = JSON.stringify(hub.rules);
  // One engine per exam and set of rules.
  const engine = useMemo(() => new DuelEngine(hub.examId, hub.rules, transport), [hub.examId, rulesKey, transport]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => engine.dispose(), [engine]);
  const s = useSyncExternalStore(engine.subscribe, engine.getState);
  const [rank, setRank] = useState<DuelRank>(hub.rank);
  useEffect(() => setRank(hub.rank), [hub.rank.tier, hub.rank.stars, hub.rank.rank, hub.rank.seasonOrdinal]); // eslint-disable-line react-hooks/exhaustive-deps
  const [forfeiting, setForfeiting] = useState(false);
  const ranked = useRef<string | null>(null);

  // A finished ranked match's rank change becomes the user's rank.
  useEffect(() => {
    const r = s.result?.rank;
    if (s.phase !== 'finished' || !r || ranked.current === s.matchId) return;
    ranked.current = s.matchId;
    setRank((p) => ({ ...p, tier: Math.min(5, Math.max(0, Math.floor(r.tierAfter))), stars: Math.max(0, Math.floor(r.starsAfter)) }));
  }, [s.phase, s.result, s.matchId]);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === 'visible') engine.resumed();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [engine]);

  const inMatch = s.phase === 'confirming' || s.phase === 'active';
  useEffect(() => {
    if (!inMatch) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [inMatch]);

  useEffect(() => {
    if (s.phase !== 'active' || forfeiting) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey || e.altKey || typing(document.activeElement)) return;
      const st = engine.getState();
      if (/^[1-9]$/.test(e.key)) {
        const option = st.question?.options[Number(e.key) - 1];
        if (option) {
          e.preventDefault();
          engine.select(option.id);
        }
      } else if (e.key === 'Enter' && engine.canLockIn()) {
        e.preventDefault();
        engine.lockIn();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [s.phase, forfeiting, engine]);

  const cover = s.phase === 'confirming' || s.phase === 'active' || s.phase === 'finished';
  return (
    <>
      <Lobby hub={hub} s={s} engine={engine} rank={rank} />
      {cover ? (
        <div className="duel-cover app-cover" role="region" aria-label="Duel">
          {s.phase === 'confirming' ? <ConfirmView s={s} engine={engine} rank={rank} confirmMs={hub.rules.confirmMs} /> : null}
          {s.phase === 'active' ? <MatchView s={s} engine={engine} shortName={hub.shortName} forfeiting={forfeiting} setForfeiting={setForfeiting} /> : null}
          {s.phase === 'finished' && s.result ? <ResultView s={s} engine={engine} rank={rank} /> : null}
        </div>
      ) : null}
    </>
  );
}

export function DuelScreen() {
  const q = useLocalQuery<unknown>('local/duel');
  if (q.data === undefined) {
    if (q.isError) return <DuelReadFailure error={q.error} retry={() => void q.refetch()} title="Duel" />;
    return <PageSkeleton page="duel" />;
  }
  return <DuelArena hub={readHub(q.data)} />;
}
