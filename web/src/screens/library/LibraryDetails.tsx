// The detail pane of the library: a test with its questions, a deck with its cards, or a folder.
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Figure } from '../setup/PracticeScreens';
import { formatCount, optionLabel } from '../../components/study/format';
import { CardEditor } from './CardEditor';
import { QuestionEditor } from './QuestionEditor';
import { ItemMenu } from './ItemMenu';
import { MoveDialog, NameDialog } from './LibraryDialogs';
import { usePictureBook, type LibraryOps } from './libraryOps';
import { newQuestionForm } from './questionForm';
import {
  cardPreview,
  cardStatus,
  countText,
  dueLabel,
  folderChoices,
  folderSet,
  questionPreview,
  statusWord,
  testPointsTotal,
  typeWords,
  type DeckDetailData,
  type LibDeck,
  type LibFolder,
  type LibItem,
  type LibTest,
  type QuestionForm,
  type Shelf,
  type Subject,
  type TestDetailData,
} from './libraryModel';
import { ItemRow, PagedList } from './LibraryList';

export interface DetailContext {
  subjects: Subject[];
  folders: LibFolder[];
  examCode: string | null;
  ops: LibraryOps;
  now: number;
}

function subjectLine(item: LibItem): string {
  const topic = item.topicName.trim();
  return topic === '' || topic === 'General' ? item.subjectName : `${item.subjectName} · ${topic}`;
}

function ItemHead({ kicker, item, count, publishedCurrent, ctx }: { kicker: string; item: LibItem; count: number; publishedCurrent: boolean; ctx: DetailContext }) {
  return (
    <header className="detail-head">
      <div className="detail-head-text">
        <div className="kicker">{kicker}</div>
        <h2 className="detail-title">{item.title || 'Untitled'}</h2>
        <div className="help">{subjectLine(item)}</div>
        <div className="detail-tags">
          {item.isNew ? <span className="tag tag-new">NEW</span> : null}
          {item.published ? <span className="tag tag-shared">SHARED</span> : null}
          {item.sourceListingId ? <span className="tag">FROM BAYANIHAN</span> : null}
        </div>
      </div>
      <ItemMenu
        item={item}
        count={count}
        publishedCurrent={publishedCurrent}
        subjects={ctx.subjects}
        folders={ctx.folders}
        examCode={ctx.examCode}
        ops={ctx.ops}
      />
    </header>
  );
}

type QuestionEditing = null | { index: number | null };

export function TestDetail({ detail, ctx }: { detail: TestDetailData; ctx: DetailContext }) {
  const { test, items, labelStyle } = detail;
  const book = usePictureBook({ kind: 'test', id: test.id }, detail.images);
  const [editing, setEditing] = useState<QuestionEditing>(null);
  const points = testPointsTotal(test.pointsPossible, items);
  const mock = test.testType === 'mock_exam';

  const saveList = async (list: QuestionForm[]) => {
    const r = await ctx.ops.run(
      { op: 'test.questions', id: test.id, version: detail.version, labelStyle, items: list, images: book.pending },
      'Saved.',
    );
    if (r) book.saved();
    return r != null;
  };
  const save = (index: number | null) => (q: QuestionForm) => saveList(index == null ? [...items, q] : items.map((x, i) => (i === index ? q : x)));

  return (
    <section className="detail" aria-label="Test">
      <ItemHead kicker={mock ? 'MOCK EXAM' : 'PRACTICE TEST'} item={test} count={items.length} publishedCurrent={detail.publishedCurrent} ctx={ctx} />
      <div className="figures">
        <Figure label="QUESTIONS" value={formatCount(items.length)} note="" />
        <Figure label="ATTEMPTS" value={formatCount(test.attemptCount)} note="" />
        <Figure label="BEST" value={test.bestCorrect == null ? '—' : `${formatCount(test.bestCorrect)}/${formatCount(points)}`} note="" />
      </div>
      <div className="detail-actions">
        {items.length > 0 ? (
          <AppLink href={`/test/${encodeURIComponent(test.id)}`} className="btn">
            {mock ? 'Start mock exam' : 'Start quiz'}
          </AppLink>
        ) : null}
        <button type="button" className="btn-ghost" onClick={() => setEditing({ index: null })}>
          Add question
        </button>
      </div>
      <p className="help">{mock ? 'Timed, with answers and explanations at the end — like the real exam.' : 'Answers and explanations show as you go. Your best score is kept.'}</p>
      <div className="detail-list-head">
        <span className="kicker">QUESTIONS</span>
        <span className="kicker">{countText(points, 'point', 'points')}</span>
      </div>
      {items.length === 0 ? (
        <p className="help">No questions yet — add the first one.</p>
      ) : (
        <ol className="detail-rows">
          {items.map((q, i) => {
            const keys = q.options.map((o, k) => (o.isCorrect ? optionLabel(k, labelStyle) : null)).filter((x): x is string => x != null);
            return (
              <li key={i} className="detail-row">
                <span className="detail-num mono">{i + 1}</span>
                <div className="detail-row-text">
                  <span className="detail-row-main">{questionPreview(q.stem)}</span>
                  <span className="kicker">
                    {typeWords(q).toUpperCase()} · KEY {keys.join(', ') || '—'}
                  </span>
                </div>
                <button type="button" className="link-btn" aria-label={`Edit question ${i + 1}`} onClick={() => setEditing({ index: i })}>
                  Edit
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {editing ? (
        <QuestionEditor
          initial={editing.index == null ? newQuestionForm() : items[editing.index] ?? newQuestionForm()}
          index={editing.index}
          labelStyle={labelStyle}
          images={book.images}
          busy={ctx.ops.busy}
          onUpload={book.upload}
          onSave={save(editing.index)}
          onDelete={() => (editing.index == null ? Promise.resolve(false) : saveList(items.filter((_, i) => i !== editing.index)))}
          onClose={() => setEditing(null)}
          blank={newQuestionForm}
        />
      ) : null}
    </section>
  );
}

const statusClass: Record<string, string> = { new: 'st-new', learning: 'st-learning', almost: 'st-almost', mastered: 'st-mastered' };

export function MasteryBar({ deck }: { deck: LibDeck }) {
  const m = deck.mastery;
  const total = Math.max(1, m.new + m.learning + m.almost + m.mastered);
  const parts: [keyof typeof m, string][] = [
    ['new', 'New'],
    ['learning', 'Learning'],
    ['almost', 'Almost'],
    ['mastered', 'Mastered'],
  ];
  return (
    <div className="mastery-split">
      <div
        className="mastery-bar"
        role="img"
        aria-label={`${formatCount(m.new)} new, ${formatCount(m.learning)} learning, ${formatCount(m.almost)} almost, ${formatCount(m.mastered)} mastered`}
      >
        {parts.map(([k]) => (m[k] > 0 ? <span key={k} className={statusClass[k]} style={{ width: `${(100 * m[k]) / total}%` }} /> : null))}
      </div>
      <div className="legend">
        {parts.map(([k, word]) => (
          <span key={k}>
            <i className={`dot ${statusClass[k]}`} />
            {word} {formatCount(m[k])}
          </span>
        ))}
      </div>
    </div>
  );
}

type CardEditing = null | { id: string | null };

export function DeckDetail({ detail, ctx }: { detail: DeckDetailData; ctx: DetailContext }) {
  const { deck, cards } = detail;
  const book = usePictureBook({ kind: 'deck', id: deck.id }, detail.images);
  const [editing, setEditing] = useState<CardEditing>(null);
  const [deleting, setDeleting] = useState<{ id: string; picture: boolean } | null>(null);
  const editCard = editing?.id ? cards.find((c) => c.id === editing.id) ?? null : null;
  const n = deck.cardCount || cards.length;

  const saveCard = async (front: string, back: string) => {
    const body = editCard
      ? { op: 'card.update', id: editCard.id, baseUpdatedAt: editCard.updatedAt, front, back, images: book.pending }
      : { op: 'card.create', deckId: deck.id, front, back, images: book.pending };
    const r = await ctx.ops.run(body, editCard ? 'Card saved.' : 'Card added.');
    if (r) book.saved();
    return r != null;
  };

  return (
    <section className="detail" aria-label="Deck">
      <ItemHead kicker="FLASHCARD DECK" item={deck} count={n} publishedCurrent={detail.publishedCurrent} ctx={ctx} />
      <div className="figures">
        <Figure label="CARDS" value={formatCount(n)} note="" />
        <Figure label="DUE TODAY" value={formatCount(deck.due)} note="" />
        <Figure label="MASTERED" value={formatCount(deck.mastery.mastered)} note="" />
      </div>
      {n > 0 ? <MasteryBar deck={deck} /> : null}
      <div className="detail-actions">
        {deck.due > 0 ? (
          <AppLink href={`/flashcards/review?deck=${encodeURIComponent(deck.id)}`} className="btn">
            Review {countText(deck.due, 'due card', 'due cards')}
          </AppLink>
        ) : null}
        {n > 0 ? (
          <AppLink href={`/flashcards/cram?deck=${encodeURIComponent(deck.id)}`} className={deck.due > 0 ? 'btn-ghost' : 'btn'}>
            Cram all {formatCount(n)}
          </AppLink>
        ) : null}
        <button type="button" className="btn-ghost" onClick={() => setEditing({ id: null })}>
          Add card
        </button>
      </div>
      <div className="detail-list-head">
        <span className="kicker">CARDS</span>
        <span className="help">Picture-occlusion cards are edited on your phone.</span>
      </div>
      {cards.length === 0 ? (
        <p className="help">No cards yet — add the first one.</p>
      ) : (
        <PagedList
          className="detail-rows"
          items={cards}
          render={(c) => {
            const picture = c.cardType === 'occlusion';
            const status = cardStatus(c);
            return (
              <li key={c.id} className="detail-row card-row">
                <span className="tag">{picture ? 'OCCLUSION' : 'BASIC'}</span>
                <div className="detail-row-text">
                  <span className="detail-row-main">{picture ? 'Picture card' : cardPreview(c.front)}</span>
                  <span className="help">{picture ? '' : cardPreview(c.back)}</span>
                </div>
                <span className={`card-status ${statusClass[status]}`}>{statusWord[status].toUpperCase()}</span>
                <span className="kicker card-due">{dueLabel(c, ctx.now)}</span>
                {picture ? null : (
                  <button type="button" className="link-btn" onClick={() => setEditing({ id: c.id })}>
                    Edit
                  </button>
                )}
                <button type="button" className="icon-btn" aria-label="Delete card" onClick={() => setDeleting({ id: c.id, picture })}>
                  ×
                </button>
              </li>
            );
          }}
        />
      )}
      {editing ? (
        <CardEditor
          key={editing.id ?? 'new'}
          card={editCard ? { front: editCard.front, back: editCard.back } : null}
          images={book.images}
          busy={ctx.ops.busy}
          onUpload={book.upload}
          onSave={saveCard}
          onClose={() => setEditing(null)}
        />
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete this card?"
          message={deleting.picture ? 'Every card of this picture is removed, on every device.' : "It's removed from every device, along with its review history."}
          confirmLabel="Delete"
          danger
          busy={ctx.ops.busy}
          onConfirm={async () => {
            if (await ctx.ops.run({ op: 'card.delete', id: deleting.id }, 'Card deleted.')) setDeleting(null);
          }}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </section>
  );
}

type FolderDialog = null | 'rename' | 'sub' | 'move' | 'delete';

export interface FolderCounts {
  folders: number;
  decks: number;
  tests: number;
  cards: number;
  due: number;
}

// What a folder's deletion takes with it: the folders below it and the items of the whole subtree.
export function subtreeCounts(folders: readonly LibFolder[], id: string, tests: readonly LibTest[], decks: readonly LibDeck[]): FolderCounts {
  const set = folderSet(folders, id);
  const inSet = (f: string | null) => f != null && set.has(f);
  const d = decks.filter((x) => inSet(x.folderId));
  return {
    folders: set.size - 1,
    decks: d.length,
    tests: tests.filter((x) => inSet(x.folderId)).length,
    cards: d.reduce((n, x) => n + x.cardCount, 0),
    due: d.reduce((n, x) => n + x.due, 0),
  };
}

export function FolderDetail({
  folder,
  shelf,
  items,
  tests,
  decks,
  ctx,
}: {
  folder: LibFolder;
  shelf: Shelf;
  items: LibItem[];
  tests: LibTest[];
  decks: LibDeck[];
  ctx: DetailContext;
}) {
  const [dialog, setDialog] = useState<FolderDialog>(null);
  const navigate = useNavigate();
  const counts = useMemo(() => subtreeCounts(ctx.folders, folder.id, tests, decks), [ctx.folders, folder.id, tests, decks]);
  const deckFolder = folder.kind === 'deck';
  const inside = useMemo(() => {
    const set = folderSet(ctx.folders, folder.id);
    return items.filter((i) => i.folderId != null && set.has(i.folderId));
  }, [ctx.folders, folder.id, items]);
  const close = () => setDialog(null);
  const run = async (body: Record<string, unknown>, text: string) => (await ctx.ops.run(body, text)) != null;
  return (
    <section className="detail" aria-label="Folder">
      <header className="detail-head">
        <div className="detail-head-text">
          <div className="kicker">FOLDER</div>
          <h2 className="detail-title">{folder.name}</h2>
          <div className="help">
            {deckFolder
              ? `${countText(counts.decks, 'deck', 'decks')} · ${countText(counts.due, 'card', 'cards')} due today`
              : countText(counts.tests, 'test', 'tests')}
          </div>
        </div>
      </header>
      <div className="detail-actions">
        {deckFolder && counts.due > 0 ? (
          <AppLink href={`/flashcards/review?folder=${encodeURIComponent(folder.id)}`} className="btn">
            Review {formatCount(counts.due)} due
          </AppLink>
        ) : null}
        {deckFolder && counts.cards > 0 ? (
          <AppLink href={`/flashcards/cram?folder=${encodeURIComponent(folder.id)}`} className={counts.due > 0 ? 'btn-ghost' : 'btn'}>
            Cram all {formatCount(counts.cards)}
          </AppLink>
        ) : null}
      </div>
      <div className="detail-actions">
        <button type="button" className="btn-ghost" onClick={() => setDialog('rename')}>
          Rename
        </button>
        <button type="button" className="btn-ghost" onClick={() => setDialog('sub')}>
          New subfolder
        </button>
        <button type="button" className="btn-ghost" onClick={() => setDialog('move')}>
          Move folder
        </button>
        <button type="button" className="btn-ghost danger-text" onClick={() => setDialog('delete')}>
          Delete
        </button>
      </div>
      {inside.length === 0 ? (
        <p className="help">Nothing in this folder yet.</p>
      ) : (
        <PagedList className="lib-rows" items={inside} render={(it) => <ItemRow key={it.id} item={it} shelf={shelf} depth={0} now={ctx.now} />} />
      )}
      {dialog === 'rename' ? (
        <NameDialog title="Rename folder" label="Folder name" limit={80} initial={folder.name} confirm="Save" onSubmit={(name) => run({ op: 'folder.rename', id: folder.id, name }, 'Renamed.')} onClose={close} />
      ) : null}
      {dialog === 'sub' ? (
        <NameDialog
          title="New subfolder"
          label="Folder name"
          limit={80}
          confirm="Create"
          onSubmit={(name) => run({ op: 'folder.create', kind: folder.kind, name, parentId: folder.id }, 'Folder created.')}
          onClose={close}
        />
      ) : null}
      {dialog === 'move' ? (
        <MoveDialog
          title="Move folder"
          choices={folderChoices(ctx.folders, folder.kind, folderSet(ctx.folders, folder.id))}
          current={folder.parentId}
          onSubmit={(parentId) => run({ op: 'folder.move', id: folder.id, parentId }, 'Moved.')}
          onClose={close}
        />
      ) : null}
      {dialog === 'delete' ? (
        <ConfirmDialog
          title="Delete this folder?"
          message={`This also deletes ${countText(counts.folders, 'folder', 'folders')}, ${countText(counts.decks, 'deck', 'decks')}, ${countText(counts.tests, 'test', 'tests')} and ${countText(counts.cards, 'card', 'cards')}.`}
          confirmLabel="Delete"
          danger
          busy={ctx.ops.busy}
          onConfirm={async () => {
            const r = await ctx.ops.run({ op: 'folder.delete', id: folder.id }, 'Folder deleted.', { before: () => navigate(`/library?shelf=${shelf}`) });
            if (r) close();
          }}
          onClose={close}
        />
      ) : null}
    </section>
  );
}
