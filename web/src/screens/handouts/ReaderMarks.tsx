// The reader's highlights, bookmarks and problem reports: the selection popover, the side-column
// lists and the note, label and report dialogs.
import { useState } from 'react';
import { Icon } from '../../components/Icon';
import { DialogFrame, ReportDialog, handoutReasons } from '../../components/study/ReportDialog';
import { HIGHLIGHT_COLOURS, colourRgb, FORMULA } from './handoutDoc';
import type { BookmarkPage, ResolvedMark } from './readerModel';

export interface PopoverState {
  x: number;
  y: number;
  // A new selection, or an existing mark.
  selection: { blockId: string; path: string; start: number; end: number } | null;
  markId: string | null;
}

export interface PopoverProps {
  state: PopoverState;
  color: number | null;
  hasNote: boolean;
  busy: boolean;
  canPlay: boolean;
  onColour: (c: number) => void;
  onNote: () => void;
  onRemove: () => void;
  onReport: () => void;
  onPlay: () => void;
}

export function SelectionPopover({ state, color, hasNote, busy, canPlay, onColour, onNote, onRemove, onReport, onPlay }: PopoverProps) {
  const x = Math.min(Math.max(state.x, 150), Math.max(150, window.innerWidth - 150));
  const y = Math.max(8, state.y - 8);
  return (
    <div className="ho-popover" role="toolbar" aria-label="Highlight" style={{ left: x, top: y }} onPointerUp={(e) => e.stopPropagation()} onMouseUp={(e) => e.stopPropagation()}>
      {HIGHLIGHT_COLOURS.map((c, i) => (
        <button
          key={c.name}
          type="button"
          className={`ho-swatch ho-swatch-${i}`}
          aria-label={c.name}
          aria-pressed={state.markId !== null ? color === i : undefined}
          disabled={busy}
          onClick={() => onColour(i)}
        />
      ))}
      <span className="ho-popover-divider" aria-hidden="true" />
      {canPlay ? (
        <button type="button" className="ho-popover-btn" onClick={onPlay}>
          <Icon name="play" size={14} />
          Play from here
        </button>
      ) : null}
      <button type="button" className="ho-popover-btn" disabled={busy} onClick={onNote}>
        <Icon name="edit" size={14} />
        {state.markId !== null && hasNote ? 'Edit note' : 'Note'}
      </button>
      {state.markId !== null ? (
        <button type="button" className="ho-popover-btn" disabled={busy} onClick={onRemove}>
          <Icon name="trash" size={14} />
          Remove
        </button>
      ) : (
        <button type="button" className="ho-popover-btn" disabled={busy} onClick={onReport}>
          <Icon name="report" size={14} /> Report
        </button>
      )}
    </div>
  );
}

function SaveActions({ busy, onCancel, onSave }: { busy: boolean; onCancel: () => void; onSave: () => void }) {
  return (
    <>
      <button type="button" className="btn-ghost" disabled={busy} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="btn" disabled={busy} onClick={onSave}>
        Save
      </button>
    </>
  );
}

export function NoteDialog({ title, initial, busy, onSave, onClose }: { title: string; initial: string; busy: boolean; onSave: (text: string) => void; onClose: () => void }) {
  const [text, setText] = useState(initial);
  return (
    <DialogFrame
      title={title}
      busy={busy}
      onClose={onClose}
      actions={<SaveActions busy={busy} onCancel={onClose} onSave={() => onSave(text)} />}
    >
      <textarea className="text-field ho-note-field" maxLength={2000} placeholder="Your note" aria-label="Note" value={text} onChange={(e) => setText(e.target.value)} />
    </DialogFrame>
  );
}

export function LabelDialog({ initial, busy, onSave, onClose }: { initial: string; busy: boolean; onSave: (text: string) => void; onClose: () => void }) {
  const [text, setText] = useState(initial);
  return (
    <DialogFrame
      title="Bookmark label"
      busy={busy}
      onClose={onClose}
      actions={<SaveActions busy={busy} onCancel={onClose} onSave={() => onSave(text)} />}
    >
      <input className="text-field" maxLength={80} placeholder="Label (optional)" aria-label="Label" value={text} onChange={(e) => setText(e.target.value)} />
    </DialogFrame>
  );
}

export function HandoutReportDialog({ passage, quote, busy, onSubmit, onClose }: { passage: boolean; quote: string | null; busy: boolean; onSubmit: (reason: string, details: string) => void; onClose: () => void }) {
  return (
    <ReportDialog
      busy={busy}
      title={passage ? 'Report this text' : 'Report a problem on this page'}
      reasons={handoutReasons}
      quote={passage ? quote : null}
      onSubmit={onSubmit}
      onClose={onClose}
    />
  );
}

export const quoteForList = (q: string) => q.split(FORMULA).join('[formula]');

export function BookmarkList({
  pages,
  labelOf,
  busy,
  withTabs,
  onGo,
  onEdit,
  onRemove,
}: {
  pages: BookmarkPage[];
  labelOf: (pageId: string) => string | null;
  busy: boolean;
  withTabs: boolean;
  onGo: (pageId: string) => void;
  onEdit: (page: BookmarkPage) => void;
  onRemove: (page: BookmarkPage) => void;
}) {
  if (pages.length === 0) return withTabs ? <p className="help ho-empty">No bookmarks in this handout yet.</p> : null;
  return (
    <section className="ho-side-list ho-bookmarks" aria-label="Bookmarks">
      <div className="kicker">BOOKMARKS · {pages.length}</div>
      <ul>
        {pages.map((p) => {
          const pageLabel = labelOf(p.pageId);
          const label = p.face.label;
          return (
            <li key={p.pageId} className="ho-bookmark-row">
              <button type="button" className="ho-bookmark-go" onClick={() => onGo(p.pageId)}>
                <span className="ho-bookmark-title">{label ?? pageLabel ?? p.face.heading ?? 'Bookmarked page'}</span>
                {label && pageLabel ? <span className="ho-bookmark-sub">{pageLabel}</span> : null}
              </button>
              <button type="button" className="icon-btn" disabled={busy} aria-label={label ? 'Edit label' : 'Add label'} title={label ? 'Edit label' : 'Add label'} onClick={() => onEdit(p)}>
                <Icon name="edit" size={14} />
              </button>
              <button type="button" className="icon-btn" disabled={busy} aria-label="Remove bookmark" title="Remove bookmark" onClick={() => onRemove(p)}>
                <Icon name="close" size={14} />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function HighlightList({ marks, busy, onGo, onDelete }: { marks: ResolvedMark[]; busy: boolean; onGo: (m: ResolvedMark) => void; onDelete: (id: string) => void }) {
  const attached = marks.filter((m) => m.attached);
  const detached = marks.filter((m) => !m.attached);
  return (
    <section className="ho-side-list ho-highlights" aria-label="Highlights">
      <div className="kicker">YOUR HIGHLIGHTS · {attached.length}</div>
      {attached.length === 0 ? <p className="help ho-empty">Select text to highlight it or add a note. Highlights sync with the TELV app on your phone.</p> : null}
      <ul>
        {attached.map((m) => (
          <li key={m.mark.id}>
            <button type="button" className="ho-highlight-row" onClick={() => onGo(m)}>
              <span className="ho-highlight-quote" style={{ background: `color-mix(in srgb, ${colourRgb(m.mark.color)} 45%, transparent)` }}>
                {quoteForList(m.quote)}
              </span>
              {m.mark.note ? <span className="ho-highlight-note">{m.mark.note}</span> : null}
              {m.attached!.updated ? <span className="tag ho-updated">Updated text</span> : null}
            </button>
          </li>
        ))}
      </ul>
      {detached.length > 0 ? (
        <div className="ho-detached">
          <div className="kicker">FROM AN EARLIER VERSION · {detached.length}</div>
          <p className="help">The text these were on was changed or removed.</p>
          <ul>
            {detached.map((m) => (
              <li key={m.mark.id} className="ho-detached-row">
                <span className="ho-highlight-quote">{quoteForList(m.quote)}</span>
                {m.mark.note ? <span className="ho-highlight-note">{m.mark.note}</span> : null}
                <button type="button" className="btn-ghost" disabled={busy} onClick={() => onDelete(m.mark.id)}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </section>
  );
}
