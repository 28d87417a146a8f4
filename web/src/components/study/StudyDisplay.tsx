// How every study screen shows a question: stem, images, option rows, picks hint, verdict panel,
// answer line, handout link and the button that opens a tutor conversation about the question.
import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { RichText } from '../RichText';
import { Icon } from '../Icon';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { writeLocal } from '../../client/local';
import { markIsGood, optionLabel, tutorErrorMessage, type OptionState, type QuestionType, type VerdictTone } from './format';

export interface DisplayOption {
  id: string;
  text: string;
  images: string[];
}

export interface QuestionKey {
  correctIds: string[];
  explanation: string;
  explanationImages: string[];
  earned: number;
  possible: number;
  fullMarks: boolean;
  handoutId: string | null;
}

export interface DisplayItem {
  id: string;
  index: number;
  type: QuestionType;
  selectCount?: number | null;
  stem: string;
  stemImages: string[];
  options: DisplayOption[];
  topic?: string | null;
  subtopic?: string | null;
  picks: string[];
  revealed: boolean;
  key?: QuestionKey | null;
}

export function ImageStrip({ urls, label }: { urls: readonly string[]; label: string }) {
  if (!urls || urls.length === 0) return null;
  return (
    <div className="image-strip">
      {urls.map((u, i) => (
        <img key={i} src={u} loading="lazy" referrerPolicy="no-referrer" alt={urls.length === 1 ? `${label} image` : `${label} image ${i + 1}`} />
      ))}
    </div>
  );
}

export function QuestionStem({ stem, images }: { stem: string; images: readonly string[] }) {
  return (
    <div className="q-stem-wrap">
      <RichText text={stem} className="stem q-stem" />
      <ImageStrip urls={images} label="Question" />
    </div>
  );
}

export interface OptionRowProps {
  index: number;
  labelStyle: unknown;
  text: string;
  images: readonly string[];
  state: OptionState;
  multi: boolean;
  mark?: string | null;
  disabled?: boolean;
  onClick?: () => void;
}

export function OptionRow({ index, labelStyle, text, images, state, multi, mark, disabled, onClick }: OptionRowProps) {
  const label = optionLabel(index, labelStyle);
  const cls = ['opt', `opt-${state}`, multi ? 'opt-multi' : ''].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      className={cls}
      role={multi ? 'checkbox' : 'radio'}
      aria-checked={state === 'picked'}
      disabled={disabled}
      onClick={onClick}
    >
      <span className="opt-label" aria-hidden="true">
        {label}
      </span>
      <span className="opt-body">
        <span className="sr-only">Option {label}: </span>
        <RichText inline text={text} className="q-option-body" />
        <ImageStrip urls={images} label={`Option ${label}`} />
      </span>
      {mark ? <span className={markIsGood(mark) ? 'opt-mark good' : 'opt-mark bad'}>{mark}</span> : null}
    </button>
  );
}

export function PicksHint({ type, selectCount, keys, picks }: { type: QuestionType; selectCount?: number | null; keys: number; picks: number }) {
  if (type !== 'sata' && type !== 'select_n') return null;
  const n = typeof selectCount === 'number' && selectCount > 0 ? selectCount : keys;
  return (
    <div className="picks-hint">
      <span className="picks-hint-rule">
        <Icon name="check" size={14} />
        {(type === 'sata' ? 'Select all that apply' : `Select ${n}`).toUpperCase()}
      </span>
      <span className="picks-hint-count">{type === 'sata' ? `${picks} selected` : `${picks} of ${n} selected`}</span>
    </div>
  );
}

export function AnswerLine({ options, correctIds, labelStyle }: { options: readonly DisplayOption[]; correctIds: readonly string[]; labelStyle: unknown }) {
  const right = options.map((o, i) => ({ o, i })).filter(({ o }) => correctIds.includes(o.id));
  if (right.length === 0) return null;
  return (
    <p className="answer-line">
      {right.length === 1 ? 'The answer is ' : 'The answers are '}
      {right.map(({ o, i }, k) => (
        <span key={o.id}>
          {k > 0 ? '; ' : ''}
          Option {optionLabel(i, labelStyle)} — <RichText inline text={o.text} />
        </span>
      ))}
    </p>
  );
}

export function HandoutLink({ handoutId, subtopic }: { handoutId: string | null | undefined; subtopic?: string | null }) {
  if (!handoutId) return null;
  return (
    <AppLink href={`/handouts/${encodeURIComponent(handoutId)}`} className="handout-link">
      <Icon name="handout" size={16} />
      Read: {subtopic ? subtopic : 'the handout'}
    </AppLink>
  );
}

export interface VerdictPanelProps {
  verdict: string;
  tone: VerdictTone;
  answer?: ReactNode;
  scoreLine?: string | null;
  explanation: string;
  explanationImages: readonly string[];
  extra?: ReactNode;
}

export function VerdictPanel({ verdict, tone, answer, scoreLine, explanation, explanationImages, extra }: VerdictPanelProps) {
  return (
    <section className={`verdict-panel tone-${tone}`}>
      <div className="kicker">WHY</div>
      <div className={`verdict-words verdict-${tone}`}>{verdict}</div>
      {answer}
      {scoreLine ? <div className="score-line mono">{scoreLine}</div> : null}
      {explanation.trim() === '' ? <p className="help">No explanation for this one.</p> : <RichText text={explanation} className="explanation" />}
      <ImageStrip urls={explanationImages} label="Explanation" />
      {extra ? <div className="verdict-extra">{extra}</div> : null}
    </section>
  );
}

export type AskDescriptor =
  | { source: 'quiz'; quizId: string; index: number }
  | { source: 'session'; sessionId: string; index: number }
  | { source: 'mistake'; questionId: string };

export function askQuery(d: AskDescriptor): string {
  const q = new URLSearchParams();
  if (d.source === 'quiz') {
    q.set('from', 'quiz');
    q.set('src', d.quizId);
    q.set('i', String(d.index));
  } else if (d.source === 'session') {
    q.set('from', 'session');
    q.set('src', d.sessionId);
    q.set('i', String(d.index));
  } else {
    q.set('from', 'mistake');
    q.set('src', d.questionId);
  }
  return q.toString();
}

export function AskTutorButton({ ask }: { ask: AskDescriptor }) {
  const [busy, setBusy] = useState(false);
  const toast = useToast();
  const navigate = useNavigate();
  const run = async () => {
    setBusy(true);
    const body = ask.source === 'mistake' ? { ...ask, index: 0 } : { ...ask };
    const r = await writeLocal<{ conversationId?: unknown }>('/api/telv/tutor/ask', body);
    if (r.ok && typeof r.data.conversationId === 'string') {
      navigate(`/ask/${encodeURIComponent(r.data.conversationId)}?${askQuery(ask)}`);
      return;
    }
    if (!r.ok && r.error !== 'signed_out') toast.show(tutorErrorMessage(r.error), 'bad');
    else if (r.ok) toast.show(tutorErrorMessage('failed'), 'bad');
    setBusy(false);
  };
  return (
    <button type="button" className="btn-ghost ask-btn" disabled={busy} onClick={() => void run()}>
      <Icon name="tutor" size={16} />
      {busy ? 'Opening…' : 'Ask Velmira about this'}
    </button>
  );
}
