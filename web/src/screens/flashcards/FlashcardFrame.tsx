// What the review and the cram share: the full-window frame with its exit and progress, the flip
// card with its two faces, and picture cards with their masked region.
import { useMemo, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { RichText } from '../../components/RichText';
import { textPreview } from '../library/libraryModel';
import { parseMask, type SittingCard } from './flashcardModel';

export interface FlashcardFrameProps {
  exit: string;
  kicker: 'REVIEW' | 'CRAM';
  label: string;
  tools?: ReactNode;
  position: number;
  count: number;
  children: ReactNode;
}

export function FlashcardFrame({ exit, kicker, label, tools, position, count, children }: FlashcardFrameProps) {
  const value = count > 0 ? Math.round(Math.min(100, Math.max(0, (100 * position) / count))) : 0;
  return (
    <div className="fc-page" data-skel-page="flashcards">
      <header className="fc-head">
        <AppLink href={exit} className="icon-btn quiz-close" aria-label="Exit">
          <Icon name="close" />
        </AppLink>
        <div className="fc-head-text">
          <div className="kicker">{kicker}</div>
          <div className="fc-title">Flashcards · {label}</div>
        </div>
        {tools ? <div className="fc-tools">{tools}</div> : null}
      </header>
      <div className="fc-progress" role="progressbar" aria-label="Progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
        <span style={{ width: `${value}%` }} />
      </div>
      {children}
    </div>
  );
}

export function PictureCard({ card, images, revealed }: { card: SittingCard; images: Record<string, string>; revealed: boolean }) {
  const url = card.occlusionImagePath && Object.prototype.hasOwnProperty.call(images, card.occlusionImagePath) ? images[card.occlusionImagePath] : null;
  const target = useMemo(() => parseMask(card.occlusionMaskJson).find((r) => r.id === card.targetMaskId) ?? null, [card.occlusionMaskJson, card.targetMaskId]);
  if (!url) return <p className="help fc-no-picture">This picture isn't available here right now.</p>;
  return (
    <div className="fc-picture-wrap">
      <div className="fc-picture">
        <img src={url} alt="Picture card" referrerPolicy="no-referrer" />
        {target ? (
          <span
            className={revealed ? 'fc-mask open' : 'fc-mask'}
            aria-hidden="true"
            style={{ left: `${target.x * 100}%`, top: `${target.y * 100}%`, width: `${target.w * 100}%`, height: `${target.h * 100}%` }}
          />
        ) : null}
      </div>
      {revealed && target?.answer ? <RichText inline text={target.answer} className="fc-mask-answer" /> : null}
    </div>
  );
}

export interface FlipCardProps {
  card: SittingCard;
  reversed: boolean;
  shown: boolean;
  images: Record<string, string>;
  review: boolean;
  onFlip: () => void;
}

export function FlipCard({ card, reversed, shown, images, review, onFlip }: FlipCardProps) {
  const picture = card.cardType === 'occlusion';
  const prompt = reversed ? card.back : card.front;
  const answer = reversed ? card.front : card.back;
  const label = shown ? (review ? 'Answer shown. Flip back to the question' : 'Answer shown') : 'Question shown. Flip to see the answer';
  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      onFlip();
    }
  };
  const announce = shown ? textPreview(answer, '') : textPreview(prompt, '');
  return (
    <>
      <div
        className={shown ? 'fc-card flipped' : 'fc-card'}
        role="button"
        tabIndex={0}
        aria-label={label}
        data-flip="true"
        onClick={(e) => {
          if ((e.target as HTMLElement).closest('a')) return;
          onFlip();
        }}
        onKeyDown={onKey}
      >
        <div className="fc-inner">
          <div className="fc-face fc-front" aria-hidden={shown}>
            <div className="kicker">{picture ? 'PICTURE' : reversed ? 'BACK' : 'FRONT'}</div>
            <div className="fc-body">
              {picture ? <PictureCard card={card} images={images} revealed={false} /> : null}
              {prompt.trim() !== '' ? <RichText text={prompt} images={images} className="fc-text" /> : null}
            </div>
            {review ? <div className="kicker fc-hint">CLICK OR PRESS SPACE TO FLIP</div> : null}
          </div>
          <div className="fc-face fc-back" aria-hidden={!shown}>
            <div className="kicker">{picture ? 'ANSWER' : reversed ? 'FRONT' : 'BACK'}</div>
            <div className="fc-body">
              {picture ? <PictureCard card={card} images={images} revealed /> : null}
              {answer.trim() !== '' ? <RichText text={answer} images={images} className="fc-text" /> : null}
            </div>
            {review ? <div className="fc-prompt-line help">{textPreview(prompt, '')}</div> : null}
          </div>
        </div>
      </div>
      <div className="sr-only" aria-live="polite">
        {shown ? `Answer: ${announce}` : `Question: ${announce}`}
      </div>
    </>
  );
}

export function KeyHint({ n }: { n: number }) {
  return <span className="fc-key">Press {n}</span>;
}
