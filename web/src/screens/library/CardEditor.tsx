// Writing one flashcard: front and back in markdown with mathematics and pictures, a preview, and
// "Save & add another" for new cards.
import { useRef, useState } from 'react';
import { RichText } from '../../components/RichText';
import { DialogFrame } from '../../components/study/ReportDialog';
import { insertPictureText } from './libraryModel';
import { PictureInput } from './PictureField';
import type { UploadResult } from './picture';

export const CARD_TEXT_MAX = 8000;

export interface CardEditorProps {
  card: { front: string; back: string } | null;
  images: Record<string, string>;
  busy: boolean;
  onUpload: (file: File) => Promise<UploadResult>;
  onSave: (front: string, back: string, addAnother: boolean) => Promise<boolean>;
  onClose: () => void;
}

function CardField({
  label,
  value,
  onChange,
  onUpload,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onUpload: (file: File) => Promise<UploadResult>;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [uploading, setUploading] = useState(false);
  const id = `card-${label.toLowerCase()}`;
  const pick = async (file: File) => {
    // Where the cursor was when the picture was asked for.
    const cursor = area.current ? area.current.selectionStart : value.length;
    setUploading(true);
    const r = await onUpload(file);
    setUploading(false);
    if (!r.ok) return;
    const current = area.current ? area.current.value : value;
    const next = insertPictureText(current, cursor, r.path);
    onChange(next.text.slice(0, CARD_TEXT_MAX));
    requestAnimationFrame(() => {
      area.current?.focus();
      area.current?.setSelectionRange(next.cursor, next.cursor);
    });
  };
  return (
    <div className="card-field">
      <label className="lib-field-label" htmlFor={id}>
        {label}
      </label>
      <textarea id={id} ref={area} className="text-field lib-textarea" maxLength={CARD_TEXT_MAX} value={value} onChange={(e) => onChange(e.target.value)} />
      <div className="card-field-foot">
        <button type="button" className="link-btn" disabled={uploading} onClick={() => input.current?.click()}>
          {uploading ? 'Uploading…' : 'Insert picture'}
        </button>
        <PictureInput inputRef={input} label={`${label} picture file`} onFile={(f) => void pick(f)} />
      </div>
    </div>
  );
}

export function CardEditor({ card, images, busy, onUpload, onSave, onClose }: CardEditorProps) {
  const [front, setFront] = useState(card?.front ?? '');
  const [back, setBack] = useState(card?.back ?? '');
  const [preview, setPreview] = useState(false);
  const blank = front.trim() === '' && back.trim() === '';
  const unchanged = card != null && front === card.front && back === card.back;
  const disabled = busy || blank || unchanged;
  const save = async (addAnother: boolean) => {
    const ok = await onSave(front, back, addAnother);
    if (!ok) return;
    if (addAnother) {
      setFront('');
      setBack('');
      setPreview(false);
    } else {
      onClose();
    }
  };
  return (
    <DialogFrame
      title={card ? 'Edit card' : 'Add card'}
      wide
      busy={busy}
      onClose={onClose}
      className="editor-dialog"
      actions={
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          {card ? null : (
            <button type="button" className="btn-ghost" disabled={disabled} onClick={() => void save(true)}>
              Save &amp; add another
            </button>
          )}
          <button type="button" className="btn" disabled={disabled} onClick={() => void save(false)}>
            Save
          </button>
        </>
      }
    >
      {preview ? (
        <div className="card-preview">
          <div className="kicker">FRONT</div>
          <RichText text={front} images={images} />
          <div className="kicker">BACK</div>
          <RichText text={back} images={images} />
        </div>
      ) : (
        <>
          <CardField label="Front" value={front} onChange={setFront} onUpload={onUpload} />
          <CardField label="Back" value={back} onChange={setBack} onUpload={onUpload} />
        </>
      )}
      <button type="button" className="link-btn editor-toggle" onClick={() => setPreview((p) => !p)}>
        {preview ? 'Edit' : 'Preview'}
      </button>
    </DialogFrame>
  );
}
