// An alert that only its own buttons end, unless a backdrop action is given (then the scrim and
// Escape take it).
import { useId, useRef, type ReactNode, type RefObject } from 'react';
import { DialogPortal, useModal } from '../DialogPortal';

export interface AlertDialogProps {
  title: string;
  text: string;
  action: (focusRef: RefObject<HTMLButtonElement | null>) => ReactNode;
  onBackdrop?: () => void;
}

export function AlertDialog({ title, text, action, onBackdrop }: AlertDialogProps) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useModal(ref, button, onBackdrop ?? (() => {}), onBackdrop == null);
  return (
    <DialogPortal>
      {onBackdrop ? (
        <button type="button" className="dialog-scrim" aria-label="Close" tabIndex={-1} onClick={onBackdrop} />
      ) : (
        <div className="dialog-scrim" aria-hidden="true" />
      )}
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} ref={ref} tabIndex={-1}>
        <h2 className="dialog-title" id={titleId}>
          {title}
        </h2>
        <p className="dialog-message">{text}</p>
        <div className="dialog-actions">{action(button)}</div>
      </div>
    </DialogPortal>
  );
}
