// The dialog frame of the study screens and the problem report built on it.
import { useId, useRef, useState, type ReactNode } from 'react';
import { DialogPortal, useModal } from '../DialogPortal';

export interface DialogFrameProps {
  title: string;
  lede?: ReactNode;
  wide?: boolean;
  busy?: boolean;
  onClose: () => void;
  children?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

const firstField = 'input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled])';

export function DialogFrame({ title, lede, wide, busy = false, onClose, children, actions, className }: DialogFrameProps) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLElement | null>(null);
  // The first control is looked up when the dialog opens, before focus moves.
  const focusRef = {
    get current() {
      if (!first.current) first.current = ref.current?.querySelector<HTMLElement>(firstField) ?? null;
      return first.current;
    },
  };
  useModal(ref, focusRef, onClose, busy);
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <DialogPortal>
      <button type="button" className="dialog-scrim" aria-label="Close" tabIndex={-1} onClick={close} />
      <div
        className={`dialog${wide ? ' dialog-wide' : ''}${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        ref={ref}
        tabIndex={-1}
      >
        <h2 className="dialog-title" id={titleId}>
          {title}
        </h2>
        {lede ? <p className="dialog-message">{lede}</p> : null}
        {children}
        {actions ? <div className="dialog-actions">{actions}</div> : null}
      </div>
    </DialogPortal>
  );
}

export interface ReportReason {
  key: string;
  label: string;
  description: string;
}

export const questionReasons: ReportReason[] = [
  { key: 'wrong_answer_key', label: 'Wrong answer key', description: 'The option marked correct is wrong.' },
  { key: 'multiple_or_no_answer', label: 'Multiple or no correct answer', description: 'More than one option works, or none do.' },
  { key: 'typo_or_formatting', label: 'Typo or formatting error', description: 'Spelling, broken text, or layout problem.' },
  { key: 'confusing_wording', label: 'Confusing or unclear wording', description: 'The question or options are hard to follow.' },
  { key: 'explanation_problem', label: 'Explanation is wrong or missing', description: 'The rationale is incorrect or unhelpful.' },
  { key: 'image_problem', label: 'Image problem', description: 'An image is missing, wrong, or unreadable.' },
  { key: 'other', label: 'Something else', description: 'A problem not covered above.' },
];

export const handoutReasons: ReportReason[] = [
  { key: 'typo_or_wording', label: 'Typo or wording', description: 'Spelling, grammar, or a word that is wrong.' },
  { key: 'factual_error', label: 'Wrong or outdated fact', description: 'A rule, rate, figure, or law is incorrect.' },
  { key: 'math_or_formula', label: 'Math or formula error', description: 'A formula, solution, or answer is wrong.' },
  { key: 'figure_problem', label: 'Figure or image problem', description: 'A figure is missing, wrong, or unreadable.' },
  { key: 'formatting_layout', label: 'Formatting or layout', description: 'Broken text, tables, or spacing on the page.' },
  { key: 'confusing', label: 'Confusing or unclear', description: 'The explanation is hard to follow.' },
  { key: 'other', label: 'Something else', description: 'A problem not covered above.' },
];

export interface ReportDialogProps {
  busy: boolean;
  onSubmit: (reason: string, details: string) => void;
  onClose: () => void;
  title?: string;
  reasons?: ReportReason[];
  quote?: string | null;
}

export function ReportDialog({ busy, onSubmit, onClose, title = 'Report this question', reasons = questionReasons, quote }: ReportDialogProps) {
  const [reason, setReason] = useState<string | null>(null);
  const [details, setDetails] = useState('');
  const name = useId();
  return (
    <DialogFrame
      title={title}
      lede="Tell us what's wrong — our team reviews every report."
      busy={busy}
      onClose={onClose}
      className="report-dialog"
      actions={
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn" disabled={busy || reason == null} onClick={() => reason && onSubmit(reason, details.trim())}>
            {busy ? 'Sending…' : 'Submit report'}
          </button>
        </>
      }
    >
      {quote ? <blockquote className="report-quote">{quote.replace(/\uFFFC/g, '…')}</blockquote> : null}
      <div className="report-reasons" role="radiogroup" aria-label="Reason">
        {reasons.map((r) => (
          <label key={r.key} className={reason === r.key ? 'report-reason on' : 'report-reason'}>
            <input type="radio" name={name} value={r.key} checked={reason === r.key} onChange={() => setReason(r.key)} />
            <span>
              <span className="report-reason-label">{r.label}</span>
              <span className="report-reason-desc">{r.description}</span>
            </span>
          </label>
        ))}
      </div>
      <textarea
        className="text-field report-details"
        maxLength={1000}
        placeholder="Add details (optional)"
        aria-label="Details"
        value={details}
        onChange={(e) => setDetails(e.target.value)}
      />
    </DialogFrame>
  );
}
