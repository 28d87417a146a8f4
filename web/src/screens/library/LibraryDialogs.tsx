// The library's dialogs. Each one calls back with what the user entered and stays open, input kept,
// until the change succeeds (the callback answers true).
import { useId, useState, type FormEvent } from 'react';
import { DialogFrame } from '../../components/study/ReportDialog';
import { choiceIndent, nameValid, normalizeName, type FolderChoice, type ItemKind, type Subject } from './libraryModel';

type Submit<T> = (value: T) => Promise<boolean>;

function useSubmit<T>(onSubmit: Submit<T>, onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const submit = async (value: T) => {
    if (busy) return;
    setBusy(true);
    const ok = await onSubmit(value).catch(() => false);
    setBusy(false);
    if (ok) onClose();
  };
  return { busy, submit };
}

// "Cancel" and the confirm button of a dialog: the confirm submits `form` when given, else calls
// `onConfirm`; while busy it shows `busyLabel`, or a spinner beside its label.
export function DialogButtons({
  busy,
  onClose,
  label,
  busyLabel,
  disabled = false,
  form,
  onConfirm,
}: {
  busy: boolean;
  onClose: () => void;
  label: string;
  busyLabel?: string;
  disabled?: boolean;
  form?: string;
  onConfirm?: () => void;
}) {
  return (
    <>
      <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>
        Cancel
      </button>
      <button type={form ? 'submit' : 'button'} form={form} className="btn" disabled={disabled || busy} onClick={form ? undefined : onConfirm}>
        {busy && busyLabel ? busyLabel : (
          <>
            {busy ? <span className="spinner" aria-hidden="true" /> : null}
            {label}
          </>
        )}
      </button>
    </>
  );
}

export interface NameDialogProps {
  title: string;
  label: string;
  limit: number;
  initial?: string;
  confirm: string;
  onSubmit: Submit<string>;
  onClose: () => void;
}

export function NameDialog({ title, label, limit, initial = '', confirm, onSubmit, onClose }: NameDialogProps) {
  const [text, setText] = useState(initial);
  const fieldId = useId();
  const { busy, submit } = useSubmit(onSubmit, onClose);
  const valid = nameValid(text, limit, initial);
  const go = (e?: FormEvent) => {
    e?.preventDefault();
    if (valid) void submit(normalizeName(text));
  };
  return (
    <DialogFrame
      title={title}
      busy={busy}
      onClose={onClose}
      actions={<DialogButtons busy={busy} onClose={onClose} label={confirm} disabled={!valid} form={`${fieldId}-form`} />}
    >
      <form id={`${fieldId}-form`} className="lib-form" onSubmit={go}>
        <label className="lib-field-label" htmlFor={fieldId}>
          {label}
        </label>
        <input
          id={fieldId}
          className="text-field"
          value={text}
          maxLength={limit * 2}
          autoComplete="off"
          onChange={(e) => setText(e.target.value)}
        />
      </form>
    </DialogFrame>
  );
}

export interface MoveDialogProps {
  title: string;
  choices: FolderChoice[];
  current: string | null;
  onSubmit: Submit<string | null>;
  onClose: () => void;
}

export function MoveDialog({ title, choices, current, onSubmit, onClose }: MoveDialogProps) {
  const [choice, setChoice] = useState<string | null>(current);
  const name = useId();
  const { busy, submit } = useSubmit(onSubmit, onClose);
  const rows: { id: string | null; name: string; depth: number }[] = [{ id: null, name: 'Unfiled (shelf root)', depth: 0 }, ...choices];
  return (
    <DialogFrame
      title={title}
      busy={busy}
      onClose={onClose}
      actions={<DialogButtons busy={busy} onClose={onClose} label="Move" disabled={choice === current} onConfirm={() => void submit(choice)} />}
    >
      <div className="move-list" role="radiogroup" aria-label="Folder">
        {rows.map((r) => (
          <label key={r.id ?? ''} className={choice === r.id ? 'move-row on' : 'move-row'} style={{ paddingLeft: choiceIndent(r.depth) }}>
            <input type="radio" name={name} checked={choice === r.id} onChange={() => setChoice(r.id)} />
            <span>{r.name}</span>
          </label>
        ))}
      </div>
    </DialogFrame>
  );
}

// The subject select: the exam's subjects plus "General" (no subject id).
export function SubjectSelect({ id, subjects, value, onChange }: { id: string; subjects: Subject[]; value: string; onChange: (name: string) => void }) {
  const names = subjects.map((s) => s.name).filter((n) => n !== 'General');
  const options = value !== 'General' && !names.includes(value) ? [value, ...names] : names;
  return (
    <select id={id} className="text-field lib-select" value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
      <option value="General">General</option>
    </select>
  );
}

export function subjectFields(subjects: Subject[], name: string): { subjectId: string | null; subjectName: string } {
  if (name === 'General') return { subjectId: null, subjectName: 'General' };
  const s = subjects.find((x) => x.name === name);
  return { subjectId: s && s.id !== '' ? s.id : null, subjectName: name };
}

export interface NewItemValue {
  title: string;
  subjectName: string;
  testType: 'quiz' | 'mock_exam';
}

export function NewItemDialog({ kind, subjects, onSubmit, onClose }: { kind: ItemKind; subjects: Subject[]; onSubmit: Submit<NewItemValue>; onClose: () => void }) {
  const [title, setTitle] = useState('');
  const [subject, setSubject] = useState('General');
  const [testType, setTestType] = useState<'quiz' | 'mock_exam'>('quiz');
  const ids = useId();
  const { busy, submit } = useSubmit(onSubmit, onClose);
  const valid = normalizeName(title) !== '';
  const go = (e?: FormEvent) => {
    e?.preventDefault();
    if (valid) void submit({ title: normalizeName(title), subjectName: subject, testType });
  };
  const test = kind === 'test';
  return (
    <DialogFrame
      title={test ? 'New test' : 'New deck'}
      lede={
        test
          ? 'Name it and pick a format — add a subject if it fits one. Questions come next.'
          : 'Name your deck — add a subject if it fits one. Cards come next.'
      }
      busy={busy}
      onClose={onClose}
      actions={<DialogButtons busy={busy} onClose={onClose} label="Create" disabled={!valid} form={`${ids}-form`} />}
    >
      <form id={`${ids}-form`} className="lib-form" onSubmit={go}>
        <label className="lib-field-label" htmlFor={`${ids}-title`}>
          Title
        </label>
        <input id={`${ids}-title`} className="text-field" value={title} maxLength={120} autoComplete="off" onChange={(e) => setTitle(e.target.value)} />
        <label className="lib-field-label" htmlFor={`${ids}-subject`}>
          Subject
        </label>
        <SubjectSelect id={`${ids}-subject`} subjects={subjects} value={subject} onChange={setSubject} />
        {test ? (
          <fieldset className="lib-format">
            <legend className="lib-field-label">Format</legend>
            <label className={testType === 'quiz' ? 'move-row on' : 'move-row'}>
              <input type="radio" name={`${ids}-format`} checked={testType === 'quiz'} onChange={() => setTestType('quiz')} />
              <span>Quiz · instant feedback</span>
            </label>
            <label className={testType === 'mock_exam' ? 'move-row on' : 'move-row'}>
              <input type="radio" name={`${ids}-format`} checked={testType === 'mock_exam'} onChange={() => setTestType('mock_exam')} />
              <span>Mock exam · timed</span>
            </label>
          </fieldset>
        ) : null}
      </form>
    </DialogFrame>
  );
}

export function SubjectDialog({ subjects, current, onSubmit, onClose }: { subjects: Subject[]; current: string; onSubmit: Submit<string>; onClose: () => void }) {
  const [subject, setSubject] = useState(current);
  const id = useId();
  const { busy, submit } = useSubmit(onSubmit, onClose);
  return (
    <DialogFrame
      title="Change subject"
      lede="Files it under another subject. A published copy shows the change after you republish."
      busy={busy}
      onClose={onClose}
      actions={<DialogButtons busy={busy} onClose={onClose} label="Save" disabled={subject === current} onConfirm={() => void submit(subject)} />}
    >
      <label className="lib-field-label" htmlFor={id}>
        Subject
      </label>
      <SubjectSelect id={id} subjects={subjects} value={subject} onChange={setSubject} />
    </DialogFrame>
  );
}

export interface PublishDialogProps {
  republish: boolean;
  title: string;
  examCode: string | null;
  kind: ItemKind;
  count: number;
  onSubmit: Submit<string>;
  onClose: () => void;
}

export function PublishDialog({ republish, title, examCode, kind, count, onSubmit, onClose }: PublishDialogProps) {
  const [description, setDescription] = useState('');
  const id = useId();
  const { busy, submit } = useSubmit(onSubmit, onClose);
  return (
    <DialogFrame
      title={republish ? 'Republish' : 'Publish to Bayanihan'}
      lede={
        republish
          ? `Pushes your latest "${title}" to everyone who downloads it.`
          : `This shares "${title}" publicly. Anyone studying this exam can download it — you can unpublish anytime.`
      }
      busy={busy}
      onClose={onClose}
      actions={
        <DialogButtons busy={busy} onClose={onClose} label={republish ? 'Republish' : 'Publish'} busyLabel="Publishing…" onConfirm={() => void submit(description.trim())} />
      }
    >
      <div className="publish-facts">
        {examCode ? (
          <span className="kicker">
            CATALOG <b>{examCode.toUpperCase()}</b>
          </span>
        ) : null}
        <span className="kicker">
          {kind === 'test' ? 'QUESTIONS' : 'CARDS'} <b>{count}</b>
        </span>
      </div>
      {republish ? null : (
        <>
          <label className="lib-field-label" htmlFor={id}>
            Description (optional)
          </label>
          <textarea id={id} className="text-field lib-textarea" maxLength={2000} value={description} onChange={(e) => setDescription(e.target.value)} />
        </>
      )}
    </DialogFrame>
  );
}
