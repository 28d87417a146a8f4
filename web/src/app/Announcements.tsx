// The side bar's announcements button and the dialog that shows them. Unread announcements open the
// dialog by themselves once per page load; each one shown is remembered as seen for this user.
import { Suspense, useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { DialogPortal, useModal } from '../components/DialogPortal';
import { Icon } from '../components/Icon';
import { RichText } from '../components/RichText';
import {
  announcementImageUrl,
  announcementsDialog,
  isUnread,
  markSeen,
  selectAnnouncements,
  noteShown,
  pendingAutomatic,
  severityWords,
  type ShownAnnouncement,
} from '../client/announcements';
import { pageNavigation } from '../client/navigation';
import { backendOrigin } from '../client/shell';

function CtaLink({ href, label, primary }: { href: string; label: string; primary: boolean }) {
  const cls = primary ? 'btn' : 'btn-ghost';
  if (href.startsWith('/')) {
    // An in-app path opens in the page itself, as a full load.
    return (
      <a
        href={href}
        className={cls}
        onClick={(e) => {
          e.preventDefault();
          pageNavigation.load(href);
        }}
      >
        {label}
      </a>
    );
  }
  return (
    <a href={href} className={cls} target="_blank" rel="noopener noreferrer">
      {label}
    </a>
  );
}

// How long an announcement stays on screen before it counts as seen (or until the user moves on).
export const SEEN_AFTER_MS = 400;

export function AnnouncementsDialog({
  list,
  base,
  onSeen,
  onClose,
}: {
  list: readonly ShownAnnouncement[];
  base: string | null;
  onSeen: (a: ShownAnnouncement) => void;
  onClose: () => void;
}) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const next = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState(0);
  const a = list[Math.min(at, list.length - 1)];
  const last = at >= list.length - 1;
  const current = useRef(a);
  current.current = a;
  const marked = useRef(new Set<ShownAnnouncement>());
  const mark = (x: ShownAnnouncement | undefined) => {
    if (!x || marked.current.has(x)) return;
    marked.current.add(x);
    onSeen(x);
  };
  // Leaving an announcement (another one, or closing) counts as having seen it.
  const go = (i: number) => {
    mark(current.current);
    setAt(Math.max(0, Math.min(list.length - 1, i)));
  };
  const close = () => {
    mark(current.current);
    onClose();
  };
  useModal(ref, next, close, false);

  useEffect(() => announcementsDialog.opened(), []);
  useEffect(() => {
    const t = setTimeout(() => mark(a), SEEN_AFTER_MS);
    return () => clearTimeout(t);
    // Each announcement on display is marked once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, a?.version]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const i = list.indexOf(current.current!);
      if (e.key === 'ArrowRight') go(i + 1);
      else if (e.key === 'ArrowLeft') go(i - 1);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
    // The handler reads the current announcement through its ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [list]);

  if (!a) return null;
  const sev = severityWords[a.severity];
  return (
    <DialogPortal>
      <button type="button" className="dialog-scrim" aria-label="Close" tabIndex={-1} onClick={close} />
      <div className="dialog ann-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={ref} tabIndex={-1}>
        <button type="button" className="icon-btn dialog-close" aria-label="Close" onClick={close}>
          <Icon name="close" size={18} />
        </button>
        {a.bannerPath && base ? (
          <img className="ann-banner" src={announcementImageUrl(base, a.bannerPath)} alt="" referrerPolicy="no-referrer" />
        ) : null}
        <span className={`tone-badge tone-${sev.tone}`}>{sev.word}</span>
        <h2 className="dialog-title" id={titleId}>
          {a.title}
        </h2>
        {a.body.trim() !== '' ? (
          <Suspense fallback={<div className="ann-body" aria-busy="true" />}>
            <RichText text={a.body} className="ann-body" />
          </Suspense>
        ) : null}
        {a.ctas.length > 0 ? (
          <div className="ann-ctas">
            {a.ctas.map((c, i) => (
              <CtaLink key={i} href={c.url} label={c.label} primary={i === 0} />
            ))}
          </div>
        ) : null}
        <div className="ann-foot">
          {list.length > 1 ? (
            <div className="ann-pager" role="group" aria-label={`${at + 1} of ${list.length}`}>
              {list.map((x, i) => (
                <button
                  key={`${x.id}-${i}`}
                  type="button"
                  className={i === at ? 'ann-dot on' : 'ann-dot'}
                  aria-label={`Announcement ${i + 1}`}
                  aria-current={i === at ? 'true' : undefined}
                  onClick={() => go(i)}
                />
              ))}
            </div>
          ) : null}
          <div className="dialog-actions ann-actions">
            {at > 0 ? (
              <button type="button" className="btn-ghost" onClick={() => go(at - 1)}>
                Back
              </button>
            ) : null}
            <button
              type="button"
              ref={next}
              className={a.ctas.length > 0 ? 'btn-ghost' : 'btn'}
              onClick={() => (last ? close() : go(at + 1))}
            >
              {last ? 'Got it' : 'Next'}
            </button>
          </div>
        </div>
      </div>
    </DialogPortal>
  );
}

export function AnnouncementsButton({ list, base, userId }: { list: readonly ShownAnnouncement[]; base: string | null; userId: string }) {
  const [dialog, setDialog] = useState<{ list: readonly ShownAnnouncement[]; n: number } | null>(null);
  const opens = useRef(0);
  const open = (l: readonly ShownAnnouncement[]) => setDialog({ list: l, n: ++opens.current });
  const [, setSeenTick] = useState(0);
  const identity = JSON.stringify([userId, list.map((a) => [a.id, a.version])]);

  useEffect(() => {
    const fresh = pendingAutomatic(list, userId);
    if (fresh.length > 0) open(fresh);
    // The list's ids and versions and the user decide; a new array of the same list does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [identity]);

  const onSeen = useCallback(
    (a: ShownAnnouncement) => {
      markSeen(a, userId);
      noteShown(a, userId);
      setSeenTick((n) => n + 1);
    },
    [userId],
  );

  if (list.length === 0) return null;
  const unread = list.some((a) => isUnread(a, userId));
  return (
    <>
      <button type="button" className="nav-item ann-button" aria-haspopup="dialog" onClick={() => open(list)}>
        <span className="ann-bell">
          <Icon name="bell" />
          {unread ? <span className="ann-unread-dot" aria-hidden="true" /> : null}
        </span>
        <span>Announcements</span>
        {unread ? <span className="sr-only"> (unread)</span> : null}
      </button>
      {dialog ? <AnnouncementsDialog key={dialog.n} list={dialog.list} base={base} onSeen={onSeen} onClose={() => setDialog(null)} /> : null}
    </>
  );
}

// What the account gate places in the side bar: the announcements this program shows now, once the
// shell has answered its version (bounds need it; `undefined` while the answer is out).
export function Announcements({ reply, version, userId }: { reply: unknown; version: string | null | undefined; userId: string | null }) {
  const raw = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>).announcements : undefined;
  const list = useMemo(() => selectAnnouncements(raw, Date.now(), version ?? null), [raw, version]);
  if (userId == null || version === undefined) return null;
  return <AnnouncementsButton list={list} base={backendOrigin()} userId={userId} />;
}
