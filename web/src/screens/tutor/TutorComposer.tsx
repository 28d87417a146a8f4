// The tutor's composer with its attachments and mode menu, the context ring of a conversation and the
// AI-credits badge, each with its sheet.
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { formatCredits, fillFraction, LOW_BALANCE, ringTone, type TutorMode } from './tutorModel';
import { ModeIcon, TutorIcon } from './TutorIcons';
import type { AttachmentKind } from '../../client/tutor';

// A popover that Escape and a press outside `ref` close.
export function useDismiss(open: boolean, close: () => void, ref: RefObject<HTMLElement | null>) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        latest.current();
      }
    };
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, ref]);
}

function Ring({ fraction, tone, size, stroke }: { fraction: number; tone: string; size: number; stroke: number }) {
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} className={`ring ring-${tone}`} aria-hidden="true">
      <circle cx={size / 2} cy={size / 2} r={r} className="ring-track" strokeWidth={stroke} fill="none" />
      {/* Empty, a round cap alone would draw a dot and the ring would look like a spinner. */}
      {fraction > 0 ? (
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          className="ring-arc"
          strokeWidth={stroke}
          fill="none"
          strokeDasharray={`${c * fraction} ${c}`}
          transform={`rotate(-90 ${size / 2} ${size / 2})`}
          strokeLinecap="round"
        />
      ) : null}
    </svg>
  );
}

export interface Budget {
  used: number;
  max: number;
  full: boolean;
  help: boolean;
}

const ringTips = [
  'Keep one topic per chat. Start a new chat when you move to another subject.',
  'Photos and PDFs fill a chat fastest. Attach only the pages you need.',
  'Each reply costs more credits as the chat grows, since Velmira rereads all of it.',
  'Before starting fresh, ask Velmira for a short recap and paste it into the new chat.',
];

export function ringMessage(fraction: number, full: boolean, help: boolean): string {
  if (full) {
    return help
      ? 'Velmira can’t take more in this chat. Open the Tutor to keep going in a new chat.'
      : 'Velmira can’t take more in this chat. Start a new chat to keep going. Your saved tests, decks and progress stay where they are.';
  }
  if (fraction >= 0.75) {
    return help
      ? 'This chat is close to full. For a longer discussion, continue in a new chat in the Tutor.'
      : 'This chat is close to full. Start a new chat for your next topic to keep answers quick and focused.';
  }
  return 'Velmira rereads the whole chat before every reply. When it fills up, you’ll start a new chat to keep going.';
}

function Sheet({ title, onClose, anchor, children }: { title: string; onClose: () => void; anchor: RefObject<HTMLElement | null>; children: ReactNode }) {
  const id = useId();
  useDismiss(true, onClose, anchor);
  return (
    <div className="tutor-sheet" role="dialog" aria-labelledby={id}>
      <h2 className="kicker" id={id}>
        {title}
      </h2>
      {children}
    </div>
  );
}

export function ContextRing({ budget }: { budget: Budget }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const fraction = fillFraction(budget.used, budget.max, budget.full);
  const tone = ringTone(fraction, budget.full);
  const pct = Math.round(fraction * 100);
  const label = budget.full ? 'Chat is full. Show details' : `Chat length, ${pct} percent used. Show details`;
  return (
    <div className="ring-wrap" ref={ref}>
      <button type="button" className="ring-btn" aria-label={label} aria-expanded={open} data-tone={tone} onClick={() => setOpen(!open)}>
        <Ring fraction={fraction} tone={tone} size={22} stroke={3} />
      </button>
      {open ? (
        <Sheet title="Chat length" anchor={ref} onClose={() => setOpen(false)}>
          <div className="sheet-figure">
            <Ring fraction={fraction} tone={tone} size={56} stroke={5} />
            <span className="sheet-big">{budget.full ? 'This chat is full' : `${pct}% used`}</span>
          </div>
          <p className="sheet-text">{ringMessage(fraction, budget.full, budget.help)}</p>
          <h3 className="kicker">Get the most from a chat</h3>
          <ul className="sheet-tips">
            {ringTips.map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
          <AppLink href="/tutor" className={fraction >= 0.75 ? 'btn' : 'btn-ghost'}>
            {budget.help ? 'Open the Tutor' : 'Start a new chat'}
          </AppLink>
        </Sheet>
      ) : null}
    </div>
  );
}

export function CreditsBadge({ balance }: { balance: number | null }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  if (balance == null) return null;
  const low = balance <= LOW_BALANCE;
  return (
    <div className="badge-wrap" ref={ref}>
      <button
        type="button"
        className={low ? 'credits-badge low' : 'credits-badge'}
        aria-label={`${formatCredits(balance)} AI credits. Show details`}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="bolt" size={16} />
        <span className="mono">{formatCredits(balance)}</span>
      </button>
      {open ? (
        <Sheet title="AI credits" anchor={ref} onClose={() => setOpen(false)}>
          <div className="sheet-figure">
            <span className="sheet-big mono">{formatCredits(balance)}</span>
            <span>{balance === 1 ? 'credit' : 'credits'} left</span>
          </div>
          {balance >= 1 && balance <= LOW_BALANCE ? <p className="sheet-text">You’re running low.</p> : null}
          {balance > LOW_BALANCE ? <p className="sheet-text">Shared with your phone, so spend them anywhere.</p> : null}
          {balance < 1 ? <p className="sheet-text">You’re out of credits for now — Velmira can answer again once you have more.</p> : null}
          <ul className="sheet-tips">
            <li>Each message to Velmira spends credits based on the answer’s length.</li>
            <li>Credits never expire, so use them at your pace.</li>
          </ul>
        </Sheet>
      ) : null}
    </div>
  );
}

export interface ComposerAttachment {
  key: string;
  kind: AttachmentKind;
  name: string;
  state: 'reading' | 'ready';
  id?: string;
}

export interface ComposerModes {
  list: TutorMode[];
  current: string;
  onChange: (key: string) => void;
}

export interface TutorComposerProps {
  disabled: boolean;
  streaming: boolean;
  attachments: ComposerAttachment[];
  placeholder: string;
  onSend: (text: string) => void;
  onStop: () => void;
  onPickFiles: (kind: AttachmentKind, files: File[]) => void;
  onRemove: (key: string) => void;
  modes?: ComposerModes;
  budget?: Budget;
  inputRef?: RefObject<HTMLTextAreaElement | null>;
}

export const MAX_MESSAGE_CHARS = 32_000;
export const MAX_IMAGES = 3;

// Whether a message can go: not disabled, no turn running, no file still reading, and something to send.
export function canSend(p: { disabled: boolean; streaming: boolean; attachments: readonly ComposerAttachment[]; text: string }): boolean {
  if (p.disabled || p.streaming) return false;
  if (p.attachments.some((a) => a.state === 'reading')) return false;
  return p.text.trim() !== '' || p.attachments.some((a) => a.state === 'ready');
}

function AttachMenu({ attachments, disabled, onPick }: { attachments: ComposerAttachment[]; disabled: boolean; onPick: (kind: AttachmentKind, files: File[]) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const pdfInput = useRef<HTMLInputElement>(null);
  useDismiss(open, () => setOpen(false), ref);
  const images = attachments.filter((a) => a.kind === 'image').length;
  const hasPdf = attachments.some((a) => a.kind === 'pdf');
  const imageOff = hasPdf || images >= MAX_IMAGES;
  const pdfOff = attachments.length > 0;
  const take = (kind: AttachmentKind, input: HTMLInputElement) => {
    const files = Array.from(input.files ?? []);
    input.value = '';
    const room = kind === 'image' ? Math.max(0, MAX_IMAGES - images) : 1;
    if (files.length > 0) onPick(kind, files.slice(0, room));
  };
  return (
    <div className="attach-wrap" ref={ref}>
      <button type="button" className="icon-btn composer-tool" aria-label="Attach file" aria-haspopup="menu" aria-expanded={open} disabled={disabled} onClick={() => setOpen(!open)}>
        <TutorIcon name="attach" size={19} />
      </button>
      {open ? (
        <div className="tutor-menu attach-menu" role="menu" aria-label="Attach a file">
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            disabled={imageOff}
            onClick={() => {
              setOpen(false);
              imageInput.current?.click();
            }}
          >
            <Icon name="image" size={18} />
            <span className="menu-text">
              <span>Image</span>
              <span className="help">JPG, PNG, WebP or HEIC, up to 10 MB, up to 3</span>
            </span>
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            disabled={pdfOff}
            onClick={() => {
              setOpen(false);
              pdfInput.current?.click();
            }}
          >
            <TutorIcon name="pdf" size={18} />
            <span className="menu-text">
              <span>PDF document</span>
              <span className="help">One PDF file, up to 10 MB</span>
            </span>
          </button>
          <p className="help menu-note">Reading a file uses AI credits.</p>
        </div>
      ) : null}
      <input
        ref={imageInput}
        type="file"
        hidden
        multiple
        accept="image/jpeg,image/png,image/webp,image/heic,.heic"
        data-picker="image"
        onChange={(e) => take('image', e.currentTarget)}
      />
      <input ref={pdfInput} type="file" hidden accept="application/pdf,.pdf" data-picker="pdf" onChange={(e) => take('pdf', e.currentTarget)} />
    </div>
  );
}

function ModeMenu({ modes, disabled }: { modes: ComposerModes; disabled: boolean }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(open, () => setOpen(false), ref);
  const current = modes.list.find((m) => m.key === modes.current);
  const label = current?.label ?? 'Mode';
  return (
    <div className="mode-wrap" ref={ref}>
      <button
        type="button"
        className="mode-btn"
        aria-label={`Mode: ${label}. Change mode`}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        {current ? <ModeIcon token={current.icon} size={16} /> : null}
        <span>{label}</span>
      </button>
      {open ? (
        <div className="tutor-menu mode-menu" role="menu" aria-label="Choose a mode">
          {modes.list.map((m) => (
            <button
              key={m.key}
              type="button"
              role="menuitemradio"
              aria-checked={m.key === modes.current}
              className="menu-item"
              onClick={() => {
                modes.onChange(m.key);
                setOpen(false);
              }}
            >
              <ModeIcon token={m.icon} size={18} />
              <span className="menu-text">
                <span>{m.label}</span>
                {m.description ? <span className="help">{m.description}</span> : null}
              </span>
              {m.key === modes.current ? <TutorIcon name="tick" size={16} className="menu-tick" /> : null}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function TutorComposer(p: TutorComposerProps) {
  const [text, setText] = useState('');
  const own = useRef<HTMLTextAreaElement>(null);
  const area = p.inputRef ?? own;
  const sendable = canSend({ disabled: p.disabled, streaming: p.streaming, attachments: p.attachments, text });

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [text, area]);

  const send = () => {
    if (!sendable) return;
    const t = text.trim();
    setText('');
    p.onSend(t);
  };

  return (
    <div className="composer">
      {p.attachments.length > 0 ? (
        <ul className="composer-chips">
          {p.attachments.map((a) => (
            <li key={a.key} className="attach-chip" data-state={a.state}>
              {a.kind === 'pdf' ? <TutorIcon name="pdf" size={16} /> : <Icon name="image" size={16} />}
              <span className="attach-name">{a.name || (a.kind === 'pdf' ? 'PDF' : 'Image')}</span>
              {a.state === 'reading' ? <span className="spinner" role="status" aria-label="Reading" /> : null}
              <button type="button" className="chip-remove" aria-label={`Remove ${a.name}`} onClick={() => p.onRemove(a.key)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <textarea
        ref={area}
        className="composer-input"
        rows={1}
        maxLength={MAX_MESSAGE_CHARS}
        aria-label="Message Velmira"
        placeholder={p.placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div className="composer-tools">
        <AttachMenu attachments={p.attachments} disabled={p.disabled || p.streaming} onPick={p.onPickFiles} />
        {p.modes ? <ModeMenu modes={p.modes} disabled={p.streaming} /> : null}
        <span className="composer-gap" />
        {p.budget ? <ContextRing budget={p.budget} /> : null}
        {p.streaming ? (
          <button type="button" className="send-btn stop" aria-label="Stop" onClick={p.onStop}>
            <TutorIcon name="stop" size={16} fill />
          </button>
        ) : (
          <button type="button" className="send-btn" aria-label="Send" disabled={!sendable} onClick={send}>
            <TutorIcon name="send" size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
