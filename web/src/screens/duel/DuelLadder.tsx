// "/study/duel/ladder": the season's top duelists, the reigning champion and the Scholar's Path.
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { PageSkeleton } from '../../components/Skeleton';
import { formatCount } from '../../components/study/format';
import { useLocalQuery } from '../../client/local';
import { Crest, Stars } from './Crest';
import { DuelReadFailure } from './DuelScreen';
import { readLadder, seasonLeft, tierName, tierNames, TOP_TIER, winRate, type Ladder, type LadderEntry } from './duelModel';

function Name({ e }: { e: LadderEntry }) {
  return (
    <span className="ladder-name">
      {e.name}
      {e.me ? <span className="tag you-tag">YOU</span> : null}
    </span>
  );
}

function Row({ e, label }: { e: LadderEntry; label?: string }) {
  return (
    <li className={e.me ? 'ladder-row me' : 'ladder-row'}>
      <span className="mono ladder-pos">#{formatCount(e.rank)}</span>
      <Crest tier={e.tier} size={30} />
      <span className="ladder-who">
        {label ? <span className="ladder-name">{label}</span> : <Name e={e} />}
        <span className="help">
          {tierName(e.tier)}
          {label ? null : ` · ${formatCount(e.wins)}W ${formatCount(e.losses)}L`}
        </span>
      </span>
      <Stars tier={e.tier} stars={e.stars} />
    </li>
  );
}

export function LadderView({ ladder, now }: { ladder: Ladder; now: number }) {
  const left = seasonLeft(ladder.me.seasonEndsAt, now);
  const [champion, ...rest] = ladder.entries;
  const listed = ladder.entries.some((e) => e.me);
  const myTier = ladder.me.tier;
  const rate = champion ? winRate(champion.wins, champion.losses) : null;
  return (
    <div className="page ladder" data-skel-page="ladder">
      <AppLink href="/study/duel" className="crumb">
        <Icon name="back" size={16} />
        Duel
      </AppLink>
      <header className="ladder-head">
        <div>
          <div className="kicker">
            GLOBAL LADDER · {ladder.me.seasonOrdinal != null ? `SEASON ${ladder.me.seasonOrdinal}` : 'THIS SEASON'}
          </div>
          <h1 className="page-title">Top Duelists</h1>
        </div>
        {left ? (
          <div className="season-left">
            <span className="mono season-time">{left}</span>
            <span className="kicker">SEASON ENDS</span>
          </div>
        ) : (
          <span className="kicker season-exam">{ladder.shortName.toUpperCase()}</span>
        )}
      </header>

      {champion ? (
        <section className="card champion">
          <span className="mono champion-pos">1</span>
          <Crest tier={champion.tier} size={72} />
          <div className="champion-who">
            <span className="kicker champion-kicker">◆ REIGNING CHAMPION</span>
            <Name e={champion} />
            <span className="help">{tierName(champion.tier)}</span>
          </div>
          <dl className="champion-stats">
            <div>
              <dt className="kicker">STARS</dt>
              <dd className="mono">{formatCount(champion.stars)}</dd>
            </div>
            {rate != null ? (
              <div>
                <dt className="kicker">WIN RATE</dt>
                <dd className="mono">{rate}%</dd>
              </div>
            ) : null}
            <div>
              <dt className="kicker">RECORD</dt>
              <dd className="mono">
                {formatCount(champion.wins)}–{formatCount(champion.losses)}
              </dd>
            </div>
          </dl>
        </section>
      ) : null}

      <section className="card path">
        <h2 className="section-title">Scholar's Path</h2>
        <p className="help">
          Win a ranked duel for a star, lose one for losing one. Five stars move you up a tier, and you never fall below a tier you've earned.
        </p>
        <ol className="path-tiers">
          {tierNames.map((name, t) => (
            <li key={name} className={t === myTier ? 'path-tier here' : 'path-tier'}>
              <Crest tier={t} size={40} />
              <span className="path-name">{name}</span>
              <span className="kicker">{t === myTier ? 'YOU ARE HERE' : t > myTier ? (t === TOP_TIER ? 'UNLIMITED ★' : '5 ★') : ''}</span>
            </li>
          ))}
        </ol>
      </section>

      <section className="card ladder-list">
        <h2 className="kicker">
          LADDER · {formatCount(ladder.entries.length)} {ladder.entries.length === 1 ? 'DUELIST' : 'DUELISTS'}
        </h2>
        {ladder.entries.length === 0 ? <p className="help">Nobody has played a ranked duel this season yet. Be the first.</p> : null}
        <ol className="ladder-rows">
          {rest.map((e, i) => (
            <Row key={`${e.rank}-${i}`} e={e} />
          ))}
        </ol>
        {ladder.me.rank != null && !listed ? (
          <>
            <p className="ladder-gap" aria-hidden="true">
              · · ·
            </p>
            <ol className="ladder-rows">
              <Row
                e={{ rank: ladder.me.rank, name: 'You', tier: ladder.me.tier, stars: ladder.me.stars, wins: 0, losses: 0, me: true }}
                label="You"
              />
            </ol>
          </>
        ) : null}
        {ladder.me.rank == null ? <p className="help">Play a ranked duel to join the ladder.</p> : null}
        <p className="help">Ranked by tier, then stars. The ladder resets each season.</p>
        <AppLink href="/study/duel" className="btn">
          Play a ranked duel
        </AppLink>
      </section>
    </div>
  );
}

export function DuelLadder() {
  const q = useLocalQuery<unknown>('local/duel/ladder');
  if (q.data === undefined) {
    if (q.isError) return <DuelReadFailure error={q.error} retry={() => void q.refetch()} title="Top Duelists" />;
    return <PageSkeleton page="ladder" />;
  }
  return <LadderView ladder={readLadder(q.data)} now={Date.now()} />;
}
