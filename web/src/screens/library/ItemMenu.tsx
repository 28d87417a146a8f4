// "More actions" of a test or deck: rename, subject, move, publishing and deletion.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { ActionMenu, type MenuItem } from './ActionMenu';
import { MoveDialog, NameDialog, PublishDialog, SubjectDialog, subjectFields } from './LibraryDialogs';
import { countText, folderChoices, shelfOfKind, type LibFolder, type LibItem, type Subject } from './libraryModel';
import type { LibraryOps } from './libraryOps';

type Dialog = null | 'rename' | 'subject' | 'move' | 'publish' | 'republish' | 'unpublish' | 'delete';

export interface ItemMenuProps {
  item: LibItem;
  count: number;
  publishedCurrent: boolean;
  subjects: Subject[];
  folders: LibFolder[];
  examCode: string | null;
  ops: LibraryOps;
}

export function ItemMenu({ item, count, publishedCurrent, subjects, folders, examCode, ops }: ItemMenuProps) {
  const [dialog, setDialog] = useState<Dialog>(null);
  const navigate = useNavigate();
  const kind = item.kind;
  const close = () => setDialog(null);
  const back = `/library?shelf=${shelfOfKind(kind)}`;

  const items: MenuItem[] = [
    { label: 'Rename', onSelect: () => setDialog('rename') },
    { label: 'Change subject', onSelect: () => setDialog('subject') },
    { label: 'Move to folder', onSelect: () => setDialog('move') },
  ];
  if (item.published) {
    if (!publishedCurrent) items.push({ label: 'Republish', onSelect: () => setDialog('republish') });
    items.push({ label: 'Unpublish', onSelect: () => setDialog('unpublish') });
  } else {
    items.push({ label: 'Publish to Bayanihan', disabled: count === 0, onSelect: () => setDialog('publish') });
  }
  items.push({ label: 'Delete', danger: true, onSelect: () => setDialog('delete') });

  const publish = async (description: string, republish: boolean) => {
    const body: Record<string, unknown> = { kind, id: item.id };
    if (!republish && description !== '') body.description = description;
    if (examCode) body.examCode = examCode;
    const r = await ops.run(body, republish ? 'Republished.' : 'Published to Bayanihan.', { path: '/api/telv/bayanihan/publish' });
    return r != null;
  };

  return (
    <>
      <ActionMenu label="More actions" button={<Icon name="more" />} items={items} />
      {dialog === 'rename' ? (
        <NameDialog
          title={kind === 'test' ? 'Rename test' : 'Rename deck'}
          label="Title"
          limit={120}
          initial={item.title}
          confirm="Save"
          onSubmit={async (title) => (await ops.run({ op: 'item.rename', kind, id: item.id, title }, 'Renamed.')) != null}
          onClose={close}
        />
      ) : null}
      {dialog === 'subject' ? (
        <SubjectDialog
          subjects={subjects}
          current={item.subjectName}
          onSubmit={async (name) => (await ops.run({ op: 'item.subject', kind, id: item.id, ...subjectFields(subjects, name) }, 'Subject changed.')) != null}
          onClose={close}
        />
      ) : null}
      {dialog === 'move' ? (
        <MoveDialog
          title="Move to folder"
          choices={folderChoices(folders, kind)}
          current={item.folderId}
          onSubmit={async (folderId) => (await ops.run({ op: 'item.move', kind, ids: [item.id], folderId }, 'Moved.')) != null}
          onClose={close}
        />
      ) : null}
      {dialog === 'publish' || dialog === 'republish' ? (
        <PublishDialog
          republish={dialog === 'republish'}
          title={item.title}
          examCode={examCode}
          kind={kind}
          count={count}
          onSubmit={(d) => publish(d, dialog === 'republish')}
          onClose={close}
        />
      ) : null}
      {dialog === 'unpublish' && item.published ? (
        <ConfirmDialog
          title="Unpublish?"
          message="It leaves the Bayanihan catalog. Copies people already downloaded stay theirs."
          confirmLabel="Unpublish"
          danger
          busy={ops.busy}
          onConfirm={async () => {
            const r = await ops.run({ listingId: item.published!.listingId }, 'Removed from Bayanihan.', { path: '/api/telv/bayanihan/unpublish' });
            if (r) close();
          }}
          onClose={close}
        />
      ) : null}
      {dialog === 'delete' ? (
        <ConfirmDialog
          title={kind === 'test' ? 'Delete this test?' : 'Delete this deck?'}
          message={kind === 'test' ? "It's removed from every device." : `It and its ${countText(count, 'card', 'cards')} are removed from every device.`}
          confirmLabel="Delete"
          danger
          busy={ops.busy}
          onConfirm={async () => {
            const r = await ops.run({ op: 'item.delete', kind, ids: [item.id] }, 'Deleted.', { before: () => navigate(back) });
            if (r) close();
          }}
          onClose={close}
        />
      ) : null}
    </>
  );
}
