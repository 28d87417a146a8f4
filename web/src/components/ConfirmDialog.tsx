import { useId, useRef, useState } from 'react';
import { DialogPortal, useModal } from './DialogPortal';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  // A second paragraph under the message (the instruction of a typed word, say).
  detail?: string;
  confirmLabel: string;
  danger?: boolean;
  typedWord?: string;
  busy?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({
  title,
  message,
  detail,
  confirmLabel,
  danger = false,
  typedWord,
  busy = false,
  onConfirm,
  onClose,
}: ConfirmDialogProps) {
  const titleId = useId();
  const fieldId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const [typed, setTyped] = useState('');
  useModal(dialogRef, typedWord ? fieldRef : cancelRef, onClose, busy);

  const wordOk = !typedWord || typed.trim() === typedWord;
  const close = () => {
    if (!busy) onClose();
  };

  return (
    <DialogPortal>
      <button type="button" className="dialog-scrim" aria-label="Close" tabIndex={-1} onClick={close} />
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} ref={dialogRef} tabIndex={-1}>
        <h2 className="dialog-title" id={titleId}>
          {title}
        </h2>
        <p className="dialog-message">{message}</p>
        {detail ? <p className="dialog-message">{detail}</p> : null}
        {typedWord ? (
          <div>
            <label className="sr-only" htmlFor={fieldId}>
              Type {typedWord}
            </label>
            <input
              id={fieldId}
              ref={fieldRef}
              className="text-field"
              placeholder={typedWord}
              value={typed}
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setTyped(e.target.value)}
            />
          </div>
        ) : null}
        <div className="dialog-actions">
          <button type="button" className="btn-ghost" ref={cancelRef} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className={danger ? 'btn danger' : 'btn'}
            disabled={!wordOk || busy}
            onClick={() => onConfirm()}
          >
            {busy ? <span className="spinner" aria-hidden="true" /> : null}
            {confirmLabel}
          </button>
        </div>
      </div>
    </DialogPortal>
  );
}
