// "/library": the user's practice tests and flashcard decks, each shelf with its folders, a search,
// subject chips and the detail of the selected test, deck or folder.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { ListSkeleton, PageSkeleton } from '../../components/Skeleton';
import { useLocalQuery, writeLocal } from '../../client/local';
import { formatCount, plural } from '../../components/study/format';
import { DeckDetail, FolderDetail, TestDetail, type DetailContext } from './LibraryDetails';
import { itemHref, LibraryList } from './LibraryList';
import { NameDialog, NewItemDialog, subjectFields, type NewItemValue } from './LibraryDialogs';
import { LIBRARY_OP, useLibraryOps } from './libraryOps';
import { kindOfShelf, readLibrary, validId, type LibItem, type Shelf } from './libraryModel';

type Dialog = null | 'item' | 'folder';

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function LibraryScreen() {
  const [params] = useSearchParams();
  const shelf: Shelf = params.get('shelf') === 'decks' ? 'decks' : 'tests';
  const selRaw = params.get('sel');
  const sel = validId(selRaw) ? selRaw : null;
  const folderParam = params.get('folder');
  const q = useLocalQuery<unknown>('local/library', { shelf, sel }, { keepPrevious: true });
  const view = useMemo(() => (q.data === undefined ? null : readLibrary(q.data)), [q.data]);
  const ops = useLibraryOps();
  const navigate = useNavigate();
  const now = useNow();
  const [dialog, setDialog] = useState<Dialog>(null);
  const opened = useRef(new Set<string>());

  const kind = kindOfShelf(shelf);
  const items: LibItem[] = useMemo(() => (view ? (shelf === 'decks' ? view.index.decks : view.index.tests) : []), [view, shelf]);
  const folders = useMemo(() => (view ? view.index.folders.filter((f) => f.kind === kind) : []), [view, kind]);
  const detail = view && sel ? (shelf === 'tests' ? (view.test?.test.id === sel ? view.test : null) : view.deck?.deck.id === sel ? view.deck : null) : null;
  const selectedItem = sel ? items.find((i) => i.id === sel) ?? null : null;

  // A new item opened for the first time is marked seen, once, without a toast or a refresh.
  useEffect(() => {
    const item = selectedItem;
    if (!item || !item.isNew || opened.current.has(item.id) || q.isPlaceholderData) return;
    opened.current.add(item.id);
    void writeLocal(LIBRARY_OP, { op: 'item.opened', kind, id: item.id });
  }, [selectedItem, kind, q.isPlaceholderData]);

  if (!view) {
    if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
    return <PageSkeleton page="library" />;
  }

  const folder = folderParam != null ? folders.find((f) => f.id === folderParam) ?? null : null;
  if (folderParam != null && !folder) return <NotFoundPage notFound />;

  const exam = view.index.exams.find((e) => e.id === view.examId) ?? null;
  const subjects = exam?.subjects ?? [];
  const examCode = exam && exam.code !== '' ? exam.code : null;
  const ctx: DetailContext = { subjects, folders, examCode, ops, now };
  const dueTotal = view.index.decks.reduce((n, d) => n + d.due, 0);
  const count = items.length;

  const createItem = async (v: NewItemValue) => {
    const body: Record<string, unknown> = {
      op: kind === 'test' ? 'test.create' : 'deck.create',
      title: v.title,
      ...subjectFields(subjects, v.subjectName),
      folderId: null,
      examCode,
    };
    if (kind === 'test') body.testType = v.testType;
    const r = await ops.run(body, null, {
      before: (data) => {
        if (typeof data.id === 'string' && validId(data.id)) navigate(itemHref(shelf, data.id));
      },
    });
    return r != null;
  };

  let pane;
  if (folder) {
    pane = <FolderDetail key={folder.id} folder={folder} shelf={shelf} items={items} tests={view.index.tests} decks={view.index.decks} ctx={ctx} />;
  } else if (detail && shelf === 'tests' && view.test) {
    pane = <TestDetail key={view.test.test.id} detail={view.test} ctx={ctx} />;
  } else if (detail && shelf === 'decks' && view.deck) {
    pane = <DeckDetail key={view.deck.deck.id} detail={view.deck} ctx={ctx} />;
  } else if (sel && q.isPlaceholderData) {
    pane = (
      <div className="detail">
        <ListSkeleton rows={5} label={shelf === 'decks' ? 'Opening the deck' : 'Opening the test'} />
      </div>
    );
  } else {
    pane = (
      <div className="detail detail-prompt">
        <p className="detail-prompt-title">{shelf === 'decks' ? 'Pick a deck' : 'Pick a test'}</p>
        <p className="help">Its details, contents and actions open here.</p>
      </div>
    );
  }

  return (
    <div className="page library" data-skel-page="library">
      <AppLink href="/study" className="crumb">
        <Icon name="back" size={16} />
        Study
      </AppLink>
      <header className="library-head">
        <div>
          <h1 className="page-title">Library</h1>
          <p className="lede">Your study materials — the same on your phone.</p>
        </div>
        <AppLink href="/bayanihan" className="btn-ghost">
          <Icon name="community" size={16} />
          Bayanihan
        </AppLink>
      </header>
      <nav className="shelf-tabs" aria-label="Shelves">
        <AppLink href="/library?shelf=tests" className={shelf === 'tests' ? 'shelf-tab on' : 'shelf-tab'} aria-current={shelf === 'tests' ? 'page' : undefined}>
          Practice Tests <span className="shelf-count">{formatCount(view.index.tests.length)}</span>
        </AppLink>
        <AppLink href="/library?shelf=decks" className={shelf === 'decks' ? 'shelf-tab on' : 'shelf-tab'} aria-current={shelf === 'decks' ? 'page' : undefined}>
          Decks <span className="shelf-count">{formatCount(view.index.decks.length)}</span>
        </AppLink>
      </nav>
      <div className="kicker library-meta">
        {shelf === 'decks'
          ? `${formatCount(count)} ${plural(count, 'DECK', 'DECKS')} · ${formatCount(dueTotal)} DUE TODAY`
          : `${formatCount(count)} ${plural(count, 'PRACTICE TEST', 'PRACTICE TESTS')}`}
        {'  ·  RECENT FIRST'}
      </div>
      <div className="library-split">
        <LibraryList
          key={shelf}
          shelf={shelf}
          items={items}
          folders={folders}
          selected={sel}
          due={dueTotal}
          now={now}
          onNewItem={() => setDialog('item')}
          onNewFolder={() => setDialog('folder')}
        />
        <div className="library-pane">{pane}</div>
      </div>
      {dialog === 'item' ? <NewItemDialog kind={kind} subjects={subjects} onSubmit={createItem} onClose={() => setDialog(null)} /> : null}
      {dialog === 'folder' ? (
        <NameDialog
          title="New folder"
          label="Folder name"
          limit={80}
          confirm="Create"
          onSubmit={async (name) => (await ops.run({ op: 'folder.create', kind, name, parentId: null }, 'Folder created.')) != null}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
