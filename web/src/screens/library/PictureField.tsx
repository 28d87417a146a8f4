// One picture of a question (stem, option or explanation): shown with "Remove picture", or a
// "Picture" button that uploads one.
import { useRef, useState, type RefObject } from 'react';
import { Icon } from '../../components/Icon';
import type { UploadResult } from './picture';

// A hidden picture file input; a click on `inputRef` opens the system's chooser. The choice is
// handed over once and the input emptied, so that the same file can be chosen again.
export function PictureInput({ inputRef, label, onFile }: { inputRef: RefObject<HTMLInputElement | null>; label?: string; onFile: (file: File) => void }) {
  return (
    <input
      ref={inputRef}
      type="file"
      accept="image/*"
      hidden
      aria-label={label}
      onChange={(e) => {
        const f = e.target.files?.[0];
        e.target.value = '';
        if (f) onFile(f);
      }}
    />
  );
}

export interface PictureFieldProps {
  name: string | null;
  images: Record<string, string>;
  label: string;
  onChange: (name: string | null) => void;
  onUpload: (file: File) => Promise<UploadResult>;
}

export function PictureField({ name, images, label, onChange, onUpload }: PictureFieldProps) {
  const [uploading, setUploading] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const pick = async (file: File) => {
    setUploading(true);
    const r = await onUpload(file);
    setUploading(false);
    if (r.ok) onChange(r.path);
  };
  if (name) {
    const url = Object.prototype.hasOwnProperty.call(images, name) ? images[name] : undefined;
    return (
      <div className="picture-field">
        {url ? <img src={url} alt={`${label} picture`} referrerPolicy="no-referrer" /> : <span className="help">Picture</span>}
        <button type="button" className="link-btn" aria-label={`Remove ${label} picture`} onClick={() => onChange(null)}>
          Remove picture
        </button>
      </div>
    );
  }
  return (
    <div className="picture-field">
      <button type="button" className="tool" aria-label={`Add ${label} picture`} disabled={uploading} onClick={() => input.current?.click()}>
        <Icon name="image" size={16} />
        {uploading ? 'Uploading…' : 'Picture'}
      </button>
      <PictureInput inputRef={input} onFile={(f) => void pick(f)} />
    </div>
  );
}
