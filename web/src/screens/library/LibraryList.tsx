// The list column of the library: new-item buttons, subject chips, the search, and the shelf as a
// folder tree with unfiled items grouped by week, or the flat list of what a search matches. Long
// lists show a page at a time, so that the screen's cost follows what it shows.
import { memo, useCallback, useMemo, useState, type ReactNode } from 'react';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { formatCount } from '../../components/study/format';
import {
  childrenOf,
  countText,
  creationLabel,
  deckMeta,
  folderSet,
  searchText,
  subjectChips,
  testMeta,
  type LibFolder,
  type LibItem,
  type Shelf,
} from './libraryModel';

export const PAGE_ROWS = 50;

// The first `page` rows, and a button for the next ones; a new `resetKey` (a new search) starts over.
export function PagedList<T>({
  items,
  render,
  className,
  page = PAGE_ROWS,
  resetKey,
}: {
  items: readonly T[];
  render: (item: T) => ReactNode;
  className?: string;
  page?: number;
  resetKey?: string;
}) {
  const [paging, setPaging] = useState({ key: resetKey, shown: page });
  if (paging.key !== resetKey) setPaging({ key: resetKey, shown: page });
  const shown = paging.key === resetKey ? paging.shown : page;
  const setShown = (f: (n: number) => number) => setPaging((p) => ({ ...p, shown: f(p.shown) }));
  const rest = items.length - shown;
  return (
    <>
      <ul className={className}>{items.slice(0, shown).map(render)}</ul>
      {rest > 0 ? (
        <button type="button" className="link-btn show-more" onClick={() => setShown((n) => n + page)}>
          Show {formatCount(Math.min(rest, page))} more of {formatCount(rest)}
        </button>
      ) : null}
    </>
  );
}

export function itemHref(shelf: Shelf, id: string): string {
  return `/library?shelf=${shelf}&sel=${encodeURIComponent(id)}`;
}

// Rows re-render only when their item or place changes (a search re-filters often).
export const ItemRow = memo(function ItemRow({ item, shelf, depth, now, selected = false }: { item: LibItem; shelf: Shelf; depth: number; now: number; selected?: boolean }) {
  const due = item.kind === 'deck' ? item.due : 0;
  return (
    <li>
      <AppLink
        href={itemHref(shelf, item.id)}
       
        className={selected ? 'lib-row on' : 'lib-row'}
        aria-current={selected ? 'true' : undefined}
        style={depth > 0 ? { paddingLeft: 14 + 20 * depth } : undefined}
      >
        <span className="lib-row-icon" aria-hidden="true">
          <Icon name={item.kind === 'deck' ? 'cards' : 'test'} size={18} />
        </span>
        <span className="lib-row-body">
          <span className="lib-row-title">
            <span className="lib-row-name">{item.title || 'Untitled'}</span>
            {item.isNew ? <span className="tag tag-new">NEW</span> : null}
            {item.published ? <span className="tag tag-shared">SHARED</span> : null}
            {due > 0 ? <span className="tag tag-due">{formatCount(due)} DUE</span> : null}
          </span>
          <span className="lib-row-sub">{item.subjectName}</span>
          <span className="lib-row-meta kicker">{item.kind === 'deck' ? deckMeta(item) : testMeta(item)}</span>
        </span>
        <span className="lib-row-when kicker">{creationLabel(item.createdAt, now)}</span>
      </AppLink>
    </li>
  );
});

interface Tree {
  children: Map<string | null, LibFolder[]>;
  itemsIn: Map<string, LibItem[]>;
  unfiled: LibItem[];
  // Per folder: the items of its whole subtree (count, due).
  totals: Map<string, { count: number; due: number }>;
}

function buildTree(folders: LibFolder[], all: LibItem[], shown: LibItem[]): Tree {
  const children = childrenOf(folders);
  const ids = new Set(folders.map((f) => f.id));
  const itemsIn = new Map<string, LibItem[]>();
  const unfiled: LibItem[] = [];
  for (const it of shown) {
    if (it.folderId != null && ids.has(it.folderId)) {
      const list = itemsIn.get(it.folderId);
      if (list) list.push(it);
      else itemsIn.set(it.folderId, [it]);
    } else {
      unfiled.push(it);
    }
  }
  const own = new Map<string, { count: number; due: number }>();
  for (const it of all) {
    if (it.folderId == null || !ids.has(it.folderId)) continue;
    const t = own.get(it.folderId) ?? { count: 0, due: 0 };
    t.count += 1;
    t.due += it.kind === 'deck' ? it.due : 0;
    own.set(it.folderId, t);
  }
  const totals = new Map<string, { count: number; due: number }>();
  for (const f of folders) {
    let count = 0;
    let due = 0;
    for (const id of folderSet(folders, f.id, children)) {
      const t = own.get(id);
      if (t) {
        count += t.count;
        due += t.due;
      }
    }
    totals.set(f.id, { count, due });
  }
  return { children, itemsIn, unfiled, totals };
}

interface FolderNodeProps {
  folder: LibFolder;
  depth: number;
  tree: Tree;
  shelf: Shelf;
  now: number;
  open: ReadonlySet<string>;
  toggle: (id: string) => void;
  selected: string | null;
  trail: ReadonlySet<string>;
}

function FolderNode({ folder, depth, tree, shelf, now, open, toggle, selected, trail }: FolderNodeProps) {
  const expanded = open.has(folder.id);
  const total = tree.totals.get(folder.id) ?? { count: 0, due: 0 };
  const decks = shelf === 'decks';
  const sub = (tree.children.get(folder.id) ?? []).filter((c) => !trail.has(c.id));
  const items = tree.itemsIn.get(folder.id) ?? [];
  const nextTrail = useMemo(() => new Set([...trail, folder.id]), [trail, folder.id]);
  return (
    <li className="folder-node">
      <div className="folder-row" style={depth > 0 ? { paddingLeft: 8 + 20 * depth } : undefined}>
        <button type="button" className="folder-toggle" aria-expanded={expanded} onClick={() => toggle(folder.id)}>
          <Icon name="chevron" size={14} className={expanded ? 'chev open' : 'chev'} />
          <Icon name="folder" size={18} />
          <span className="folder-name">{folder.name}</span>
          <span className="kicker folder-count">
            {decks ? countText(total.count, 'DECK', 'DECKS') : countText(total.count, 'TEST', 'TESTS')}
            {decks && total.due > 0 ? ` · ${formatCount(total.due)} DUE TODAY` : ''}
          </span>
        </button>
        <AppLink href={`/library?shelf=${shelf}&folder=${encodeURIComponent(folder.id)}`} className="folder-open" aria-label={`Open folder ${folder.name}`}>
          Open
        </AppLink>
      </div>
      {expanded ? (
        <ul className="folder-children">
          {sub.map((c) => (
            <FolderNode key={c.id} folder={c} depth={depth + 1} tree={tree} shelf={shelf} now={now} open={open} toggle={toggle} selected={selected} trail={nextTrail} />
          ))}
          {items.length > 0 ? (
            <li>
              <PagedList items={items} render={(it) => <ItemRow key={it.id} item={it} shelf={shelf} depth={depth + 1} now={now} selected={it.id === selected} />} />
            </li>
          ) : null}
        </ul>
      ) : null}
    </li>
  );
}

export interface LibraryListProps {
  shelf: Shelf;
  items: LibItem[];
  folders: LibFolder[];
  selected: string | null;
  due: number;
  now: number;
  onNewItem: () => void;
  onNewFolder: () => void;
}

const WEEK = 7 * 86_400_000;

// The folders holding `id` (so that a selected item's folders open with the page).
function ancestors(folders: LibFolder[], folderId: string | null): string[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const out: string[] = [];
  let at = folderId != null ? byId.get(folderId) : undefined;
  while (at && !out.includes(at.id)) {
    out.push(at.id);
    at = at.parentId != null ? byId.get(at.parentId) : undefined;
  }
  return out;
}

export function LibraryList({ shelf, items, folders, selected, due, now, onNewItem, onNewFolder }: LibraryListProps) {
  const [subject, setSubject] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState<Set<string>>(() => {
    const sel = selected ? items.find((i) => i.id === selected) : undefined;
    return new Set(sel ? ancestors(folders, sel.folderId) : []);
  });
  const chips = useMemo(() => subjectChips(items), [items]);
  const activeSubject = subject != null && chips.includes(subject) ? subject : null;
  const filtered = useMemo(() => (activeSubject ? items.filter((i) => i.subjectName === activeSubject) : items), [items, activeSubject]);
  const searching = query.trim() !== '';
  const haystacks = useMemo(() => new Map(items.map((i) => [i.id, searchText(i)])), [items]);
  const needle = query.trim().toLowerCase();
  const matches = useMemo(() => (needle ? filtered.filter((i) => (haystacks.get(i.id) ?? '').includes(needle)) : []), [filtered, needle, haystacks]);
  const tree = useMemo(() => buildTree(folders, items, filtered), [folders, items, filtered]);
  const toggle = (id: string) =>
    setOpen((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  const decks = shelf === 'decks';
  const roots = tree.children.get(null) ?? [];
  const recent = useMemo(() => tree.unfiled.filter((i) => now - i.createdAt < WEEK), [tree, now]);
  const earlier = useMemo(() => tree.unfiled.filter((i) => now - i.createdAt >= WEEK), [tree, now]);
  const row = useCallback((it: LibItem) => <ItemRow key={it.id} item={it} shelf={shelf} depth={0} now={now} selected={it.id === selected} />, [shelf, now, selected]);
  const noTrail = useMemo(() => new Set<string>(), []);

  let body: ReactNode;
  if (items.length === 0 && folders.length === 0) {
    body = (
      <div className="lib-empty">
        <p className="lib-empty-title">{decks ? 'No decks yet.' : 'No practice tests yet.'}</p>
        <p className="help">
          {decks
            ? 'Make one here, have the Tutor build one on your phone, or get one from Bayanihan.'
            : 'Build one here, save one from the Tutor on your phone, or get one from Bayanihan.'}
        </p>
      </div>
    );
  } else {
    // The tree stays in the page while a search shows its flat list, so that starting and clearing a
    // search only shows and hides it.
    body = (
      <>
        {searching ? (
          matches.length === 0 ? (
            <p className="help lib-no-match">Nothing matches that search. Try a different title or topic.</p>
          ) : (
            <PagedList resetKey={needle} className="lib-rows" items={matches} render={row} />
          )
        ) : null}
        <div className="lib-tree" hidden={searching}>
          {roots.length > 0 ? (
            <div className="lib-group">
              <div className="kicker">Folders</div>
              <ul className="folder-tree">
                {roots.map((f) => (
                  <FolderNode key={f.id} folder={f} depth={0} tree={tree} shelf={shelf} now={now} open={open} toggle={toggle} selected={selected} trail={noTrail} />
                ))}
              </ul>
            </div>
          ) : null}
          {roots.length > 0 && tree.unfiled.length > 0 ? <div className="kicker lib-unfiled">UNFILED</div> : null}
          {recent.length > 0 ? (
            <div className="lib-group">
              <div className="lib-group-head">
                <span className="lib-group-title">This week</span>
                <span className="kicker">{formatCount(recent.length)}</span>
              </div>
              <PagedList className="lib-rows" items={recent} render={row} />
            </div>
          ) : null}
          {earlier.length > 0 ? (
            <div className="lib-group">
              <div className="lib-group-head">
                <span className="lib-group-title">Earlier</span>
                <span className="kicker">{formatCount(earlier.length)}</span>
              </div>
              <PagedList className="lib-rows" items={earlier} render={row} />
            </div>
          ) : null}
        </div>
      </>
    );
  }

  return (
    <div className="lib-list">
      <div className="lib-list-actions">
        <button type="button" className="btn" onClick={onNewItem}>
          <Icon name="plus" size={16} />
          {decks ? 'New deck' : 'New test'}
        </button>
        <button type="button" className="btn-ghost" onClick={onNewFolder}>
          New folder
        </button>
        {decks && due > 0 ? (
          <AppLink href="/flashcards/review" className="btn-ghost">
            Review all · {formatCount(due)}
          </AppLink>
        ) : null}
      </div>
      {chips.length > 0 ? (
        <div className="chips" role="group" aria-label="Subjects">
          {chips.map((c) => (
            <button key={c} type="button" className={activeSubject === c ? 'chip on' : 'chip'} aria-pressed={activeSubject === c} onClick={() => setSubject(activeSubject === c ? null : c)}>
              {c}
            </button>
          ))}
        </div>
      ) : null}
      <label className="lib-search">
        <Icon name="search" size={16} />
        <span className="sr-only">{decks ? 'Search decks' : 'Search tests'}</span>
        <input type="search" className="lib-search-field" placeholder={decks ? 'Search decks' : 'Search tests'} value={query} maxLength={120} onChange={(e) => setQuery(e.target.value)} />
      </label>
      {body}
    </div>
  );
}
