// Writing one question of a practice test: stem, type, choices with their pictures, explanation,
// a preview, and the validation that keeps a broken question from being saved.
import { useId, useState } from 'react';
import { RichText } from '../../components/RichText';
import { ImageStrip } from '../../components/study/StudyDisplay';
import { DialogFrame } from '../../components/study/ReportDialog';
import { optionLabel } from '../../components/study/format';
import { PictureField } from './PictureField';
import { changeType, markCorrect, MAX_OPTIONS, MIN_OPTIONS, validateQuestion } from './questionForm';
import type { FormType, QuestionForm } from './libraryModel';
import type { UploadResult } from './picture';

export interface QuestionEditorProps {
  initial: QuestionForm;
  index: number | null;
  labelStyle: 'letter' | 'number';
  images: Record<string, string>;
  busy: boolean;
  onUpload: (file: File) => Promise<UploadResult>;
  onSave: (q: QuestionForm, addAnother: boolean) => Promise<boolean>;
  onDelete: () => Promise<boolean>;
  onClose: () => void;
  blank: () => QuestionForm;
}

const typeChips: { type: FormType; label: string }[] = [
  { type: 'single', label: 'Single answer' },
  { type: 'sata', label: 'Select all that apply' },
  { type: 'select_n', label: 'Select N' },
];

const pictureUrls = (name: string | null, images: Record<string, string>) =>
  name && Object.prototype.hasOwnProperty.call(images, name) ? [images[name]] : [];

export function QuestionEditor({ initial, index, labelStyle, images, busy, onUpload, onSave, onDelete, onClose, blank }: QuestionEditorProps) {
  const [q, setQ] = useState<QuestionForm>(initial);
  const [preview, setPreview] = useState(false);
  const ids = useId();
  const problem = validateQuestion(q);
  const isNew = index == null;
  const multi = q.type !== 'single';
  const save = async (addAnother: boolean) => {
    if (problem) return;
    const ok = await onSave(q, addAnother);
    if (!ok) return;
    if (addAnother) {
      setQ(blank());
      setPreview(false);
    } else {
      onClose();
    }
  };
  const remove = async () => {
    if (await onDelete()) onClose();
  };
  const setOption = (i: number, patch: Partial<QuestionForm['options'][number]>) =>
    setQ((cur) => ({ ...cur, options: cur.options.map((o, k) => (k === i ? { ...o, ...patch } : o)) }));

  return (
    <DialogFrame
      title={isNew ? 'Add question' : `Question ${index + 1}`}
      wide
      busy={busy}
      onClose={onClose}
      className="editor-dialog"
      actions={
        <>
          {isNew ? null : (
            <button type="button" className="btn-ghost danger-text editor-delete" disabled={busy} onClick={() => void remove()}>
              Delete question
            </button>
          )}
          <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          {isNew ? (
            <button type="button" className="btn-ghost" disabled={busy || problem != null} onClick={() => void save(true)}>
              Save &amp; add another
            </button>
          ) : null}
          <button type="button" className="btn" disabled={busy || problem != null} onClick={() => void save(false)}>
            Save
          </button>
        </>
      }
    >
      {preview ? (
        <div className="question-preview">
          <RichText text={q.stem} images={images} className="q-stem" />
          <ImageStrip urls={pictureUrls(q.stemImage, images)} label="Question" />
          <ol className="question-preview-options">
            {q.options.map((o, i) => (
              <li key={i} className={o.isCorrect ? 'correct' : undefined}>
                <span className="opt-label">{optionLabel(i, labelStyle)}</span>
                <span className="opt-body">
                  <RichText inline text={o.text} />
                  <ImageStrip urls={pictureUrls(o.image, images)} label={`Option ${optionLabel(i, labelStyle)}`} />
                </span>
              </li>
            ))}
          </ol>
          {q.explanation.trim() !== '' ? <RichText text={q.explanation} images={images} className="explanation" /> : null}
          <ImageStrip urls={pictureUrls(q.explanationImage, images)} label="Explanation" />
        </div>
      ) : (
        <div className="question-form">
          <label className="lib-field-label" htmlFor={`${ids}-stem`}>
            Question
          </label>
          <textarea
            id={`${ids}-stem`}
            className="text-field lib-textarea"
            maxLength={8000}
            placeholder="Markdown and $LaTeX$ work here."
            value={q.stem}
            onChange={(e) => setQ({ ...q, stem: e.target.value })}
          />
          <PictureField name={q.stemImage} images={images} label="question" onChange={(n) => setQ({ ...q, stemImage: n })} onUpload={onUpload} />

          <div className="lib-field-label">Type</div>
          <div className="chips" role="radiogroup" aria-label="Type">
            {typeChips.map((c) => (
              <button key={c.type} type="button" role="radio" aria-checked={q.type === c.type} className={q.type === c.type ? 'chip on' : 'chip'} onClick={() => setQ(changeType(q, c.type))}>
                {c.label}
              </button>
            ))}
          </div>
          {q.type === 'select_n' ? (
            <div className="select-n">
              <label className="lib-field-label" htmlFor={`${ids}-n`}>
                N
              </label>
              <input
                id={`${ids}-n`}
                type="number"
                className="text-field n-field"
                min={1}
                max={Math.max(1, q.options.length - 1)}
                step={1}
                value={q.selectN ?? ''}
                onChange={(e) => {
                  const v = e.target.value === '' ? null : Math.trunc(Number(e.target.value));
                  setQ({ ...q, selectN: v != null && Number.isFinite(v) ? v : null });
                }}
              />
            </div>
          ) : null}

          <div className="lib-field-label">Choices — mark the {multi ? 'correct ones' : 'correct one'}</div>
          <ol className="choice-rows">
            {q.options.map((o, i) => {
              const label = optionLabel(i, labelStyle);
              return (
                <li key={i} className="choice-row">
                  <button
                    type="button"
                    className={`choice-toggle${multi ? ' multi' : ''}${o.isCorrect ? ' on' : ''}`}
                    role={multi ? 'checkbox' : 'radio'}
                    aria-checked={o.isCorrect}
                    aria-label={`Choice ${label} is correct`}
                    onClick={() => setQ(markCorrect(q, i))}
                  >
                    {o.isCorrect ? '✓' : label}
                  </button>
                  <input
                    className="text-field"
                    aria-label={`Choice ${label}`}
                    maxLength={2000}
                    value={o.text}
                    onChange={(e) => setOption(i, { text: e.target.value })}
                  />
                  <PictureField name={o.image} images={images} label={`choice ${label}`} onChange={(n) => setOption(i, { image: n })} onUpload={onUpload} />
                  {q.options.length > MIN_OPTIONS ? (
                    <button
                      type="button"
                      className="icon-btn"
                      aria-label={`Remove choice ${label}`}
                      onClick={() => setQ({ ...q, options: q.options.filter((_, k) => k !== i) })}
                    >
                      ×
                    </button>
                  ) : null}
                </li>
              );
            })}
          </ol>
          {q.options.length < MAX_OPTIONS ? (
            <button type="button" className="link-btn" onClick={() => setQ({ ...q, options: [...q.options, { text: '', isCorrect: false, image: null }] })}>
              Add choice
            </button>
          ) : null}

          <label className="lib-field-label" htmlFor={`${ids}-expl`}>
            Explanation
          </label>
          <textarea
            id={`${ids}-expl`}
            className="text-field lib-textarea"
            maxLength={12000}
            value={q.explanation}
            onChange={(e) => setQ({ ...q, explanation: e.target.value })}
          />
          <PictureField
            name={q.explanationImage}
            images={images}
            label="explanation"
            onChange={(n) => setQ({ ...q, explanationImage: n })}
            onUpload={onUpload}
          />
        </div>
      )}
      {problem ? (
        <p className="form-problem" role="status">
          {problem}
        </p>
      ) : null}
      <button type="button" className="link-btn editor-toggle" onClick={() => setPreview((p) => !p)}>
        {preview ? 'Edit' : 'Preview'}
      </button>
    </DialogFrame>
  );
}
