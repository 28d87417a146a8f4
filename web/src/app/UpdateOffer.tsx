// The update offer: a dialog for a newer version found by the background check, waiting while an
// announcements dialog is open. "Later" forgets the offer for this version until the next start.
import { Suspense, useEffect, useId, useRef, useState } from 'react';
import { DialogPortal, useModal } from '../components/DialogPortal';
import { Icon } from '../components/Icon';
import { RichText } from '../components/RichText';
import { announcementsDialog } from '../client/announcements';
import { inShell } from '../client/shell';
import { useUpdateInstall, useUpdateOffer, type UpdateInfo } from '../client/update';

export const ANNOUNCEMENT_CHECK_MS = 800;

function UpdateDialog({ offer, onLater }: { offer: UpdateInfo; onLater: () => void }) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const install = useRef<HTMLButtonElement>(null);
  const { busy, label, error, start } = useUpdateInstall();
  useModal(ref, install, onLater, busy);
  const notes = offer.notes?.trim() ?? '';
  return (
    <DialogPortal>
      <button type="button" className="dialog-scrim" aria-label="Later" tabIndex={-1} disabled={busy} onClick={onLater} />
      <div className="dialog update-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={ref} tabIndex={-1}>
        <button type="button" className="icon-btn dialog-close" aria-label="Later" disabled={busy} onClick={onLater}>
          <Icon name="close" size={18} />
        </button>
        <span className="tone-badge tone-info">Update</span>
        <h2 className="dialog-title" id={titleId}>
          Version {offer.version} is ready
        </h2>
        {notes !== '' ? (
          <Suspense fallback={<div className="update-notes" aria-busy="true" />}>
            <RichText text={notes} className="update-notes" />
          </Suspense>
        ) : null}
        <p className="dialog-message">
          You're on {offer.current}. The app saves your study, installs the update and restarts — everything you've studied stays.
        </p>
        {error ? (
          <p className="update-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="dialog-actions">
          <button type="button" className="btn-ghost" disabled={busy} onClick={onLater}>
            Later
          </button>
          <button type="button" className="btn" ref={install} disabled={busy || !inShell()} onClick={() => void start()}>
            {busy && label ? label : 'Restart to update'}
          </button>
        </div>
      </div>
    </DialogPortal>
  );
}

// Whether an announcements dialog is open, looked at when the offer arrives and every 800 ms after.
function useAnnouncementsOpen(watch: boolean): boolean {
  const [open, setOpen] = useState(() => announcementsDialog.isOpen());
  useEffect(() => {
    if (!watch) return;
    setOpen(announcementsDialog.isOpen());
    const t = setInterval(() => setOpen(announcementsDialog.isOpen()), ANNOUNCEMENT_CHECK_MS);
    return () => clearInterval(t);
  }, [watch]);
  return open;
}

export function UpdateOffer() {
  const offer = useUpdateOffer();
  const [dismissed, setDismissed] = useState<string | null>(null);
  const wanted = offer != null && offer.version !== dismissed;
  const waiting = useAnnouncementsOpen(wanted);
  if (!offer || !wanted || waiting) return null;
  return <UpdateDialog key={offer.version} offer={offer} onLater={() => setDismissed(offer.version)} />;
}
