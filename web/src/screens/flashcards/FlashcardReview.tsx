// "/flashcards/review": the cards due under the schedule, one at a time, graded Again, Hard, Good or
// Easy; the native side reschedules each one, and the pass ends with its ledger.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { useToast } from '../../app/Toast';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { formatCount, plural, timeZone } from '../../components/study/format';
import { LocalError, useLocalQuery, writeLocal } from '../../client/local';
import { pageNavigation } from '../../client/navigation';
import { ActionMenu } from '../library/ActionMenu';
import { cardPreview, libraryErrorText, validId } from '../library/libraryModel';
import { useScreensStale } from '../library/libraryOps';
import {
  cramUrl,
  directionLabels,
  isReversed,
  ledgerOf,
  minutesSeconds,
  randomSeed,
  readGradeResult,
  readReview,
  type Direction,
  type Graded,
  type ReviewPass,
} from './flashcardModel';
import { FlashcardFrame, FlipCard, KeyHint } from './FlashcardFrame';

type ReviewScope = { deck: string } | { folder: string } | Record<string, never>;

export function reviewExit(scope: { kind: string; id: string | null }): string {
  if (scope.kind === 'deck' && scope.id) return `/library?shelf=decks&sel=${encodeURIComponent(scope.id)}`;
  if (scope.kind === 'folder' && scope.id) return `/library?shelf=decks&folder=${encodeURIComponent(scope.id)}`;
  return '/library?shelf=decks';
}

export function FlashcardReviewPage() {
  const [params] = useSearchParams();
  const deck = params.get('deck');
  const folder = params.get('folder');
  const body: ReviewScope = deck != null ? { deck } : folder != null ? { folder } : {};
  const valid = (deck == null || validId(deck)) && (folder == null || validId(folder));
  const q = useLocalQuery<unknown>('local/flashcards/review', body, { enabled: valid });
  const [pass, setPass] = useState<ReviewPass | null>(null);
  useEffect(() => {
    if (!pass && q.data !== undefined) setPass(readReview(q.data));
  }, [pass, q.data]);
  if (!valid) return <NotFoundPage notFound />;
  const current = pass ?? (q.data !== undefined ? readReview(q.data) : null);
  if (current) return <FlashcardReview pass={current} />;
  if (q.isError) {
    if (q.error instanceof LocalError && q.error.status === 404) return <NotFoundPage notFound />;
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  return <PageSkeleton page="flashcards" />;
}

const SKIPPED = 'That card changed on another device — skipped.';
const grades: { rating: 1 | 2 | 3 | 4; label: string; tone: string }[] = [
  { rating: 1, label: 'Again', tone: 'again' },
  { rating: 2, label: 'Hard', tone: 'hard' },
  { rating: 3, label: 'Good', tone: 'good' },
  { rating: 4, label: 'Easy', tone: 'easy' },
];

export function FlashcardReview({ pass }: { pass: ReviewPass }) {
  const toast = useToast();
  const screensStale = useScreensStale();
  const { cards, scope } = pass;
  const exit = reviewExit(scope);
  const [seed] = useState(randomSeed);
  const [direction, setDirection] = useState<Direction>(pass.direction);
  const [index, setIndex] = useState(0);
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [graded, setGraded] = useState<Graded[]>([]);
  const [skipped, setSkipped] = useState(0);
  const [startedAt] = useState(() => Date.now());
  const [endedAt, setEndedAt] = useState<number | null>(null);
  const failedCard = useRef<string | null>(null);
  const sending = useRef(false);
  const card = cards[index] ?? null;
  const done = index >= cards.length;

  const advance = () => {
    failedCard.current = null;
    setShown(false);
    setIndex((i) => {
      if (i + 1 >= cards.length) setEndedAt(Date.now());
      return i + 1;
    });
  };

  const grade = async (rating: 1 | 2 | 3 | 4) => {
    if (sending.current || !card) return;
    sending.current = true;
    setBusy(true);
    const tz = timeZone();
    const r = await writeLocal<Record<string, unknown>>('/api/telv/flashcards/grade', { id: card.id, rating, lastReview: card.lastReview, ...(tz ? { tz } : {}) });
    sending.current = false;
    setBusy(false);
    if (r.ok) {
      screensStale();
      if (r.data.changed === true) {
        const retry = failedCard.current === card.id;
        const current = r.data.current;
        if (retry && current !== null && typeof current === 'object') {
          setGraded((g) => [...g, { card, rating, result: readGradeResult(current) }]);
        } else {
          toast.show(SKIPPED, 'bad');
          setSkipped((n) => n + 1);
        }
      } else {
        setGraded((g) => [...g, { card, rating, result: readGradeResult(r.data) }]);
      }
      advance();
    } else if (r.error === 'not_found') {
      toast.show(SKIPPED, 'bad');
      setSkipped((n) => n + 1);
      advance();
    } else {
      failedCard.current = card.id;
      if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
    }
  };

  const chooseDirection = async (d: Direction) => {
    const before = direction;
    setShown(false);
    setDirection(d);
    const r = await writeLocal('/api/telv/settings', { fields: { flashcardDirection: d } });
    if (!r.ok) {
      setDirection(before);
      if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
    }
  };

  const keys = useRef({ shown, busy, done, grade });
  keys.current = { shown, busy, done, grade };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keys.current;
      if (s.done || e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      if (t && t.closest('[role="menu"], .dialog')) return;
      if (e.key === ' ') {
        if (t && t.dataset.flip === 'true') return;
        if (t && (t.tagName === 'BUTTON' || t.tagName === 'A')) return;
        e.preventDefault();
        setShown((v) => !v);
      } else if (s.shown && !s.busy && /^[1-4]$/.test(e.key)) {
        e.preventDefault();
        void s.grade(Number(e.key) as 1 | 2 | 3 | 4);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const crammable = scope.kind === 'deck' || scope.kind === 'folder';
  const cramLink = crammable && scope.id ? cramUrl(scope.kind as 'deck' | 'folder', scope.id) : null;
  const cramLabel = scope.kind === 'deck' ? 'Cram this deck' : 'Cram this folder';

  if (cards.length === 0) {
    return (
      <FlashcardFrame exit={exit} kicker="REVIEW" label={pass.label} position={0} count={0}>
        <section className="fc-empty">
          <div className="kicker">NOTHING DUE</div>
          <h1 className="fc-empty-title">You're all caught up.</h1>
          <p className="help">New and due cards show up here as their day comes.</p>
          <div className="detail-actions">
            {cramLink ? (
              <AppLink href={cramLink} className="btn-ghost">
                {cramLabel}
              </AppLink>
            ) : null}
            <AppLink href={exit} className="btn">
              Done
            </AppLink>
          </div>
        </section>
      </FlashcardFrame>
    );
  }

  if (done) {
    return <ReviewLedger pass={pass} graded={graded} skipped={skipped} ms={(endedAt ?? Date.now()) - startedAt} exit={exit} cramLink={cramLink} cramLabel={cramLabel} />;
  }

  const reversed = isReversed(card!, direction, seed);
  const more = pass.total > cards.length;
  const tools = (
    <ActionMenu
      label={`Card direction: ${directionLabels[direction]}`}
      menuLabel="Card direction"
      buttonClass="tool"
      button={
        <>
          <Icon name="flip" size={16} />
          {directionLabels[direction]}
        </>
      }
      items={(['forward', 'reverse', 'mixed'] as Direction[]).map((d) => ({ label: directionLabels[d], checked: d === direction, onSelect: () => void chooseDirection(d) }))}
    />
  );
  return (
    <FlashcardFrame exit={exit} kicker="REVIEW" label={pass.label} tools={tools} position={index} count={cards.length}>
      <div className="fc-meta kicker">
        <span>
          CARD {formatCount(index + 1)} OF {formatCount(cards.length)}
          {more ? ` · ${formatCount(pass.total)} DUE` : ''}
        </span>
        <span>{shown ? 'GRADE YOUR RECALL' : 'RECALL THE ANSWER'}</span>
      </div>
      <FlipCard key={card!.id} card={card!} reversed={reversed} shown={shown} images={pass.images} review onFlip={() => setShown((v) => !v)} />
      <div className="fc-actions">
        {shown ? (
          grades.map((g) => (
            <button key={g.rating} type="button" className={`fc-grade ${g.tone}`} disabled={busy} onClick={() => void grade(g.rating)}>
              <span>{g.label}</span>
              <KeyHint n={g.rating} />
            </button>
          ))
        ) : (
          <button type="button" className="btn fc-show" onClick={() => setShown(true)}>
            Show answer
          </button>
        )}
      </div>
      {card!.deckTitle ? <div className="help fc-deck">{card!.deckTitle}</div> : null}
    </FlashcardFrame>
  );
}

const ratingWord = ['AGAIN', 'HARD', 'GOOD', 'EASY'];

function ReviewLedger({
  pass,
  graded,
  skipped,
  ms,
  exit,
  cramLink,
  cramLabel,
}: {
  pass: ReviewPass;
  graded: Graded[];
  skipped: number;
  ms: number;
  exit: string;
  cramLink: string | null;
  cramLabel: string;
}) {
  const ledger = useMemo(() => ledgerOf(graded), [graded]);
  const rest = Math.max(0, pass.total - pass.cards.length);
  const scopeWord = pass.scope.kind === 'folder' ? 'Folder' : pass.scope.kind === 'deck' ? 'Deck' : 'Decks';
  return (
    <FlashcardFrame exit={exit} kicker="REVIEW" label={pass.label} position={1} count={1}>
      <section className="fc-ledger">
        <div className="kicker">THE LEDGER</div>
        <h1 className="fc-empty-title">
          Queue cleared — {formatCount(graded.length)} {plural(graded.length, 'card', 'cards')}
        </h1>
        <div className="fc-blocks" aria-hidden="true">
          {graded.map((g, i) => (
            <span key={i} className={`fc-block r${g.rating}`} />
          ))}
        </div>
        <div className="fc-counts">
          <span className="r1">{formatCount(ledger.counts[0])} again</span>
          <span className="r2">{formatCount(ledger.counts[1])} hard</span>
          <span className="r3">{formatCount(ledger.counts[2])} good</span>
          <span className="r4">{formatCount(ledger.counts[3])} easy</span>
        </div>
        <div className="figures">
          {ledger.returns ? (
            <div className="figure">
              <span className="kicker">THEY RETURN</span>
              <span className="figure-value">{ledger.returns}</span>
            </div>
          ) : null}
          {ledger.mastered > 0 ? (
            <div className="figure">
              <span className="kicker">MASTERED</span>
              <span className="figure-value">+{formatCount(ledger.mastered)}</span>
            </div>
          ) : null}
        </div>
        <div className="card record">
          <div className="kicker">SITTING RECORD</div>
          <dl>
            <dt>{scopeWord}</dt>
            <dd>{pass.label}</dd>
            <dt>Graded</dt>
            <dd>
              {formatCount(graded.length)} {plural(graded.length, 'card', 'cards')}
              {skipped > 0 ? ` · ${formatCount(skipped)} skipped` : ''}
            </dd>
            <dt>Time</dt>
            <dd>{minutesSeconds(ms)}</dd>
          </dl>
        </div>
        {graded.length > 0 ? (
          <div className="card">
            <div className="kicker">CARD BY CARD</div>
            <ol className="fc-card-list">
              {graded.map((g, i) => (
                <li key={i}>
                  <span className="fc-card-list-front">{g.card.cardType === 'occlusion' ? 'Picture card' : cardPreview(g.card.front)}</span>
                  <span className={`kicker r${g.rating}`}>{ratingWord[g.rating - 1]}</span>
                </li>
              ))}
            </ol>
          </div>
        ) : null}
        <div className="detail-actions">
          {rest > 0 ? (
            <button type="button" className="btn" onClick={() => pageNavigation.load(window.location.pathname + window.location.search)}>
              Next {formatCount(Math.min(rest, 300))} due cards
            </button>
          ) : (
            <AppLink href={exit} className="btn">
              Done
            </AppLink>
          )}
          {cramLink ? (
            <AppLink href={cramLink} className="btn-ghost">
              {cramLabel}
            </AppLink>
          ) : null}
        </div>
      </section>
    </FlashcardFrame>
  );
}
