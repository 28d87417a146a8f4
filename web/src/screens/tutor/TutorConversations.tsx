// The side panel of the tutor: the conversations, searched, starred, renamed and deleted.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { writeLocal } from '../../client/local';
import { refreshAll } from '../../client/refresh';
import { StorageKeys, storageGet, storageSet } from '../../client/storage';
import { tutorErrorMessage } from '../../components/study/format';
import { useDismiss } from './TutorComposer';
import { ModeIcon, TutorIcon } from './TutorIcons';
import type { ConversationSummary, TutorMode } from './tutorModel';

export const TITLE_CHARS = 60;

export function readPanelOpen(): boolean {
  return storageGet(StorageKeys.tutorPanel) !== 'closed';
}

export function storePanelOpen(open: boolean): void {
  storageSet(StorageKeys.tutorPanel, open ? 'open' : 'closed');
}

export function conversationTitle(c: { title: string }): string {
  return c.title.trim() !== '' ? c.title : 'New conversation';
}

// The conversations matching `search` (trimmed, any case), split into starred and the rest.
export function filterConversations(list: readonly ConversationSummary[], search: string) {
  const q = search.trim().toLowerCase();
  const hits = q === '' ? list : list.filter((c) => conversationTitle(c).toLowerCase().includes(q));
  return { starred: hits.filter((c) => c.starred), recents: hits.filter((c) => !c.starred) };
}

// The title a rename saves: trimmed and cut to 60 characters; null when nothing would change.
export function renamedTitle(input: string, current: string): string | null {
  const t = Array.from(input.trim()).slice(0, TITLE_CHARS).join('');
  return t === '' || t === current ? null : t;
}


function RowMenu({ c, onStar, onRename, onDelete }: { c: ConversationSummary; onStar: () => void; onRename: () => void; onDelete: () => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(open, () => setOpen(false), ref);
  const pick = (f: () => void) => () => {
    setOpen(false);
    f();
  };
  return (
    <div className="row-menu-wrap" ref={ref}>
      <button type="button" className="icon-btn row-more" aria-label={`More for ${conversationTitle(c)}`} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="more" size={18} />
      </button>
      {open ? (
        <div className="tutor-menu row-menu" role="menu">
          <button type="button" role="menuitem" className="menu-item" onClick={pick(onStar)}>
            <Icon name="star" size={16} />
            {c.starred ? 'Unstar' : 'Star'}
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={pick(onRename)}>
            <Icon name="edit" size={16} />
            Rename
          </button>
          <button type="button" role="menuitem" className="menu-item danger" onClick={pick(onDelete)}>
            <Icon name="trash" size={16} />
            Delete
          </button>
        </div>
      ) : null}
    </div>
  );
}

function RenameField({ c, onDone }: { c: ConversationSummary; onDone: (title: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const [value, setValue] = useState(c.title);
  const ended = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (save: boolean) => {
    if (ended.current) return;
    ended.current = true;
    onDone(save ? renamedTitle(value, c.title) : null);
  };
  return (
    <input
      ref={ref}
      className="text-field rename-field"
      aria-label="Conversation name"
      maxLength={TITLE_CHARS}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

export function TutorConversations({
  conversations,
  modes,
  currentId,
  open,
  overlay,
  onToggle,
  onOpen,
  onChanged,
}: {
  conversations: ConversationSummary[];
  modes: TutorMode[];
  currentId: string | null;
  open: boolean;
  overlay: boolean;
  onToggle: () => void;
  onOpen: () => void;
  onChanged: (id: string | null) => void;
}) {
  const [search, setSearch] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  const [deleting, setDeleting] = useState<{ ids: string[]; busy: boolean } | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const toast = useToast();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const icon = (c: ConversationSummary) => modes.find((m) => m.key === c.modeKey)?.icon ?? '';

  useEffect(() => {
    if (search !== null) searchRef.current?.focus();
  }, [search !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const op = async (body: Record<string, unknown>): Promise<boolean> => {
    const r = await writeLocal('/api/telv/tutor/op', body);
    if (!r.ok) {
      if (r.error !== 'signed_out') toast.show(tutorErrorMessage(r.error), 'bad');
      return false;
    }
    return true;
  };
  const star = async (c: ConversationSummary) => {
    if (await op({ op: 'star', id: c.id, starred: !c.starred })) onChanged(c.id);
  };
  const rename = async (c: ConversationSummary, title: string | null) => {
    setRenaming(null);
    if (title === null) return;
    if (await op({ op: 'rename', id: c.id, title })) onChanged(c.id);
  };
  const remove = async (ids: string[]) => {
    setDeleting({ ids, busy: true });
    const ok = await op({ op: 'delete', ids });
    if (!ok) {
      setDeleting({ ids, busy: false });
      return;
    }
    toast.show(ids.length === 1 ? 'Chat deleted.' : 'Chats deleted.', 'ok');
    setDeleting(null);
    setSelecting(false);
    setPicked([]);
    if (currentId && ids.includes(currentId)) navigate('/tutor');
    else void refreshAll(qc);
  };

  const { starred, recents } = filterConversations(conversations, search ?? '');
  const row = (c: ConversationSummary, selectable: boolean) => (
    <li key={c.id} className={c.id === currentId ? 'conv-row current' : 'conv-row'}>
      {renaming === c.id ? (
        <RenameField c={c} onDone={(t) => void rename(c, t)} />
      ) : selectable ? (
        <label className="conv-pick">
          <input
            type="checkbox"
            checked={picked.includes(c.id)}
            onChange={(e) => setPicked((p) => (e.target.checked ? [...p, c.id] : p.filter((x) => x !== c.id)))}
          />
          <ModeIcon token={icon(c)} size={16} />
          <span className="conv-title">{conversationTitle(c)}</span>
        </label>
      ) : (
        <>
          <AppLink href={`/tutor/${c.id}`} className="conv-link" aria-current={c.id === currentId ? 'page' : undefined}>
            <ModeIcon token={icon(c)} size={16} />
            <span className="conv-title">{conversationTitle(c)}</span>
          </AppLink>
          <RowMenu c={c} onStar={() => void star(c)} onRename={() => setRenaming(c.id)} onDelete={() => setDeleting({ ids: [c.id], busy: false })} />
        </>
      )}
    </li>
  );

  return (
    <aside className={`conv-panel${open ? ' open' : ' closed'}${overlay ? ' overlay' : ''}`} aria-label="Conversations">
      <div className="conv-top">
        <button type="button" className="icon-btn" aria-label={open ? 'Close sidebar' : 'Open sidebar'} onClick={onToggle}>
          <TutorIcon name="sidebar" size={19} />
        </button>
      </div>
      <div className="conv-actions">
        <AppLink href="/tutor" className="conv-action">
          <Icon name="plus" size={18} />
          <span className="conv-action-text">New chat</span>
        </AppLink>
        {search !== null && open ? (
          <input
            ref={searchRef}
            className="text-field conv-search"
            aria-label="Search chats"
            placeholder="Search chats"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.stopPropagation();
                setSearch(null);
              }
            }}
            onBlur={() => {
              if ((search ?? '').trim() === '') setSearch(null);
            }}
          />
        ) : (
          <button
            type="button"
            className="conv-action"
            aria-pressed={search !== null}
            onClick={() => {
              if (!open) onOpen();
              setSearch('');
            }}
          >
            <Icon name="search" size={18} />
            <span className="conv-action-text">Search chats</span>
          </button>
        )}
      </div>
      {open ? (
        <div className="conv-lists">
          {starred.length === 0 && recents.length === 0 ? (
            <p className="help conv-empty">
              {search && search.trim() !== '' ? `No chats match “${search.trim()}”.` : 'Your chats with Velmira will be listed here.'}
            </p>
          ) : null}
          {starred.length > 0 ? (
            <section>
              <h2 className="kicker conv-head">Starred</h2>
              <ul>{starred.map((c) => row(c, false))}</ul>
            </section>
          ) : null}
          {recents.length > 0 ? (
            <section>
              <div className="conv-head-row">
                <h2 className="kicker conv-head">Recents</h2>
                <button
                  type="button"
                  className="link-btn"
                  onClick={() => {
                    setSelecting(!selecting);
                    setPicked([]);
                  }}
                >
                  {selecting ? 'Cancel' : 'Select'}
                </button>
              </div>
              <ul>{recents.map((c) => row(c, selecting))}</ul>
            </section>
          ) : null}
        </div>
      ) : null}
      {open && selecting ? (
        <div className="conv-foot">
          <span className="help">{picked.length === 0 ? 'Pick chats to delete' : `${picked.length} selected`}</span>
          <button type="button" className="btn danger conv-delete" disabled={picked.length === 0} onClick={() => setDeleting({ ids: picked, busy: false })}>
            Delete
          </button>
        </div>
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title={deleting.ids.length === 1 ? 'Delete this chat?' : `Delete ${deleting.ids.length} chats?`}
          message="They're removed from every device signed in to your account."
          confirmLabel="Delete"
          danger
          busy={deleting.busy}
          onConfirm={() => void remove(deleting.ids)}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </aside>
  );
}
