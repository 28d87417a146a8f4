// "/flashcards/cram": every card of a deck or folder in a seeded order, in batches of at most 300,
// answered "Missed it" or "Got it" without touching the schedule. Each pass is logged once as
// study activity: when it is finished, or with the answers so far when the page is hidden or left.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { formatCount, timeZone } from '../../components/study/format';
import { LocalError, useLocalQuery, writeLocal } from '../../client/local';
import { validId } from '../library/libraryModel';
import { useScreensStale } from '../library/libraryOps';
import { shuffledOrder } from '../testplayer/testModel';
import { cramUrl, fnv1a, freshCramSeed, isReversed, longestRun, randomSeed, readCram, type CramBatch, type SittingCard } from './flashcardModel';
import { FlashcardFrame, FlipCard, KeyHint } from './FlashcardFrame';

interface CramTarget {
  kind: 'deck' | 'folder';
  id: string;
  seed: string;
  after: string;
}

function readTarget(params: URLSearchParams): CramTarget | null {
  const deck = params.get('deck');
  const folder = params.get('folder');
  if ((deck == null) === (folder == null)) return null;
  const id = (deck ?? folder) as string;
  if (!validId(id)) return null;
  return { kind: deck != null ? 'deck' : 'folder', id, seed: params.get('seed') ?? '', after: params.get('after') ?? '' };
}

export function FlashcardCramPage() {
  const [params] = useSearchParams();
  const target = readTarget(params);
  if (!target) return <NotFoundPage notFound />;
  // A new scope, seed or cursor in the address is a new screen.
  return <CramLoader key={`${target.kind}:${target.id}:${target.seed}:${target.after}`} target={target} />;
}

function CramLoader({ target }: { target: CramTarget }) {
  const q = useLocalQuery<unknown>('local/flashcards/cram', { [target.kind]: target.id, seed: target.seed, after: target.after });
  const [batch, setBatch] = useState<CramBatch | null>(null);
  useEffect(() => {
    if (!batch && q.data !== undefined) setBatch(readCram(q.data));
  }, [batch, q.data]);
  const current = batch ?? (q.data !== undefined ? readCram(q.data) : null);
  if (current) return <FlashcardCram batch={current} target={target} />;
  if (q.isError) {
    if (q.error instanceof LocalError && q.error.status === 404) return <NotFoundPage notFound />;
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  return <PageSkeleton page="flashcards" />;
}

interface Pass {
  id: string;
  startedAt: number;
  cards: SittingCard[];
  seed: number;
}

export function FlashcardCram({ batch, target }: { batch: CramBatch; target: CramTarget }) {
  const navigate = useNavigate();
  const screensStale = useScreensStale();
  const exit = target.kind === 'deck' ? `/library?shelf=decks&sel=${encodeURIComponent(target.id)}` : `/library?shelf=decks&folder=${encodeURIComponent(target.id)}`;
  const [pass, setPass] = useState<Pass>(() => ({ id: crypto.randomUUID(), startedAt: Date.now(), cards: batch.cards, seed: fnv1a(batch.seed) }));
  const [answers, setAnswers] = useState<boolean[]>([]);
  const [shown, setShown] = useState(false);
  const log = useRef({ pass, answers, sent: false });
  log.current.pass = pass;
  log.current.answers = answers;

  // The pass's one log; nothing without answers, never twice, its reply not awaited.
  const send = useCallback(() => {
    const l = log.current;
    if (l.sent || l.answers.length === 0) return;
    l.sent = true;
    const tz = timeZone();
    void writeLocal('/api/telv/flashcards/cram', {
      id: l.pass.id,
      [target.kind === 'deck' ? 'deckId' : 'folderId']: target.id,
      answered: l.answers.length,
      correct: l.answers.filter(Boolean).length,
      durationMs: Math.max(0, Date.now() - l.pass.startedAt),
      ...(tz ? { tz } : {}),
    });
    screensStale();
  }, [target.kind, target.id, screensStale]);

  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState === 'hidden') send();
    };
    document.addEventListener('visibilitychange', onHide);
    window.addEventListener('pagehide', send);
    return () => {
      document.removeEventListener('visibilitychange', onHide);
      window.removeEventListener('pagehide', send);
      send();
    };
  }, [send]);

  const cards = pass.cards;
  const count = cards.length;
  const done = count > 0 && answers.length >= count;
  useEffect(() => {
    if (done) send();
  }, [done, send]);

  const answer = (got: boolean) => {
    if (done || !shown) return;
    setAnswers((a) => (a.length < count ? [...a, got] : a));
    setShown(false);
  };

  const reshuffle = () => {
    if (batch.seen === 0 && batch.left === 0 && batch.cards.length > 0) {
      send();
      const order = shuffledOrder(batch.cards.length);
      log.current.sent = false;
      setPass({ id: crypto.randomUUID(), startedAt: Date.now(), cards: order.map((i) => batch.cards[i]), seed: randomSeed() });
      setAnswers([]);
      setShown(false);
      return;
    }
    navigate(cramUrl(target.kind, target.id, freshCramSeed()), { replace: true });
  };

  const keys = useRef({ shown, done, answer });
  keys.current = { shown, done, answer };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keys.current;
      if (s.done || e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      if (e.key === ' ') {
        if (t && (t.dataset.flip === 'true' || t.tagName === 'BUTTON' || t.tagName === 'A')) return;
        e.preventDefault();
        setShown((v) => !v);
      } else if (s.shown && (e.key === '1' || e.key === '2')) {
        e.preventDefault();
        s.answer(e.key === '2');
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const got = answers.filter(Boolean).length;
  const missed = answers.length - got;
  const scopeWord = target.kind === 'deck' ? 'deck' : 'folder';
  const big = batch.total > 300;

  if (count === 0) {
    return (
      <FlashcardFrame exit={exit} kicker="CRAM" label={batch.label} position={0} count={0}>
        <section className="fc-empty">
          {batch.total > 0 ? (
            <>
              <h1 className="fc-empty-title">You've seen every card in this round.</h1>
              <div className="detail-actions">
                <button type="button" className="btn" onClick={reshuffle}>
                  Shuffle and cram again
                </button>
                <AppLink href={exit} className="btn-ghost">
                  Back
                </AppLink>
              </div>
            </>
          ) : (
            <>
              <h1 className="fc-empty-title">This {scopeWord} has no cards yet.</h1>
              <div className="detail-actions">
                <AppLink href={exit} className="btn">
                  Back
                </AppLink>
              </div>
            </>
          )}
        </section>
      </FlashcardFrame>
    );
  }

  if (done) {
    const percent = Math.round((100 * got) / count);
    const more = batch.left > 0 && batch.nextAfter != null;
    return (
      <FlashcardFrame exit={exit} kicker="CRAM" label={batch.label} position={count} count={count}>
        <section className="fc-ledger">
          <div className="kicker">CRAM</div>
          <h1 className="fc-empty-title">
            You knew {formatCount(got)} of {formatCount(count)}
          </h1>
          <div className="fc-blocks" aria-hidden="true">
            {answers.map((a, i) => (
              <span key={i} className={a ? 'fc-block r3' : 'fc-block r1'} />
            ))}
          </div>
          <div className="figures">
            <div className="figure">
              <span className="kicker">GOT IT</span>
              <span className={percent >= batch.passingPercent ? 'figure-value tone-good' : 'figure-value'}>{percent}%</span>
            </div>
            <div className="figure">
              <span className="kicker">MISSED</span>
              <span className="figure-value">{formatCount(missed)}</span>
            </div>
            <div className="figure">
              <span className="kicker">BEST RUN</span>
              <span className="figure-value">{formatCount(longestRun(answers))}</span>
            </div>
          </div>
          {big ? (
            <p className="help">
              Cards {formatCount(batch.seen + 1)}–{formatCount(batch.seen + count)} of {formatCount(batch.total)} in this {scopeWord}.
            </p>
          ) : null}
          <p className="help">Cram is practice — it leaves your review schedule untouched.</p>
          <div className="detail-actions">
            {more ? (
              <>
                <AppLink href={cramUrl(target.kind, target.id, batch.seed || target.seed, batch.nextAfter)} className="btn">
                  Cram next batch ({formatCount(batch.left)} left)
                </AppLink>
                <AppLink href={exit} className="btn-ghost">
                  Done
                </AppLink>
              </>
            ) : (
              <>
                <AppLink href={exit} className="btn">
                  Done
                </AppLink>
                <button type="button" className="btn-ghost" onClick={reshuffle}>
                  Shuffle and cram again
                </button>
              </>
            )}
          </div>
        </section>
      </FlashcardFrame>
    );
  }

  const card = cards[answers.length];
  const n = answers.length + 1;
  return (
    <FlashcardFrame exit={exit} kicker="CRAM" label={batch.label} position={answers.length} count={count}>
      <div className="fc-meta kicker">
        <span>
          CARD {formatCount(n)} OF {formatCount(count)}
          {big ? ` · ${formatCount(batch.seen + n)} OF ${formatCount(batch.total)}` : ''}
        </span>
        <span>
          {formatCount(got)} GOT · {formatCount(missed)} MISSED
        </span>
      </div>
      <FlipCard key={`${pass.id}:${card.id}`} card={card} reversed={isReversed(card, batch.direction, pass.seed)} shown={shown} images={batch.images} review={false} onFlip={() => setShown((v) => !v)} />
      <div className="fc-actions">
        {shown ? (
          <>
            <button type="button" className="fc-grade again" onClick={() => answer(false)}>
              <span>Missed it</span>
              <KeyHint n={1} />
            </button>
            <button type="button" className="fc-grade good" onClick={() => answer(true)}>
              <span>Got it</span>
              <KeyHint n={2} />
            </button>
          </>
        ) : (
          <button type="button" className="btn fc-show" onClick={() => setShown(true)}>
            Show answer
          </button>
        )}
      </div>
    </FlashcardFrame>
  );
}
