// An alert that only its own button ends: no scrim click, no Escape.
import { useId, useRef, type ReactNode } from 'react';
import { DialogPortal, useModal } from '../DialogPortal';

export function AlertDialog({ title, text, action }: { title: string; text: string; action: (ref: React.RefObject<HTMLButtonElement | null>) => ReactNode }) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useModal(ref, button, () => {}, true);
  return (
    <DialogPortal>
      <div className="dialog-scrim" aria-hidden="true" />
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
