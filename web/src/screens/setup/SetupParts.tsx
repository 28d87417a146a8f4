// The pieces the quiz setups share, and `useQuizStarter`: the one way the interface starts a quiz.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useToast } from '../../app/Toast';
import { AppLink } from '../../app/AppLink';
import { AlertDialog } from '../../components/study/AlertDialog';
import { saveErrorMessage, writeLocal } from '../../client/local';
import { formatCount, scoreTone } from '../../components/study/format';
import { dropQuizDependents } from '../../client/query';
import { stickyTop, topicToggleText } from './setupModel';

type Body = Record<string, unknown>;

export function startErrorMessage(code: string): string {
  if (code === 'empty_pool') return 'No questions match that choice yet.';
  if (code === 'not_found') return "That exam or topic isn't available to you.";
  return saveErrorMessage(code);
}

export function useQuizStarter() {
  const [busy, setBusy] = useState(false);
  const [conflict, setConflict] = useState<{ body: Body; activeId: string } | null>(null);
  const toast = useToast();
  const navigate = useNavigate();
  const qc = useQueryClient();
  const start = useCallback(
    async (body: Body) => {
      setBusy(true);
      const r = await writeLocal<{ id?: unknown; activeId?: unknown }>('/api/telv/quiz/start', body);
      setBusy(false);
      if (r.ok && typeof r.data.id === 'string') {
        setConflict(null);
        dropQuizDependents(qc);
        navigate(`/quiz/${encodeURIComponent(r.data.id)}`);
      } else if (r.ok && typeof r.data.activeId === 'string') {
        setConflict({ body, activeId: r.data.activeId });
      } else if (!r.ok && r.error !== 'signed_out') {
        toast.show(startErrorMessage(r.error), 'bad');
      } else if (r.ok) {
        toast.show(saveErrorMessage('failed'), 'bad');
      }
    },
    [navigate, toast, qc],
  );
  const dialog = conflict ? (
    <StartConflictDialog
      busy={busy}
      onStartOver={() => void start({ ...conflict.body, replace: true })}
      onResume={() => navigate(`/quiz/${encodeURIComponent(conflict.activeId)}`)}
      onClose={() => setConflict(null)}
    />
  ) : null;
  return { start, busy, dialog };
}

export function StartConflictDialog({ busy, onStartOver, onResume, onClose }: { busy: boolean; onStartOver: () => void; onResume: () => void; onClose: () => void }) {
  return (
    <AlertDialog
      title="You have one in progress"
      text="An unfinished drill holds this spot. Pick it up where you left off, or start over (your answers in it are discarded)."
      onBackdrop={onClose}
      action={(ref) => (
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={onStartOver}>
            Start over
          </button>
          <button type="button" className="btn" ref={ref} onClick={onResume}>
            Resume
          </button>
        </>
      )}
    />
  );
}

export interface PickerTopic {
  id: string;
  name: string;
  questions: number;
}

export function TopicMarker({ answered, mastery }: { answered: number; mastery: number }) {
  const has = answered > 0;
  const tone = scoreTone(mastery, has);
  return <span className={`topic-dot dot-${tone}`} role="img" aria-label={has ? `${Math.round(mastery * 100)}% mastery` : 'new'} />;
}

export function TopicPicker({
  topics,
  selected,
  onChange,
  marker,
  disabled,
}: {
  topics: PickerTopic[];
  selected: Set<string>;
  onChange: (next: Set<string>) => void;
  marker?: (t: PickerTopic) => ReactNode;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const names = topics.filter((t) => selected.has(t.id)).map((t) => t.name);
  const listId = useId();
  const toggle = (id: string) => {
    const n = new Set(selected);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    onChange(n);
  };
  return (
    <div className="topic-picker">
      <button type="button" className="topic-toggle" aria-expanded={open} aria-controls={listId} disabled={disabled} onClick={() => setOpen(!open)}>
        <span className="topic-toggle-count">{topicToggleText(selected.size, topics.length)}</span>
        {selected.size !== topics.length && names.length > 0 ? (
          <span className="topic-toggle-names">
            {names.slice(0, 2).join(', ')}
            {names.length > 2 ? ` +${names.length - 2}` : ''}
          </span>
        ) : null}
      </button>
      {open ? (
        <div className="topic-list" id={listId}>
          <div className="topic-list-actions">
            <button type="button" className="link-btn" disabled={disabled || selected.size === topics.length} onClick={() => onChange(new Set(topics.map((t) => t.id)))}>
              Select all
            </button>
            <button type="button" className="link-btn" disabled={disabled || selected.size === 0} onClick={() => onChange(new Set())}>
              Clear
            </button>
          </div>
          {topics.map((t) => (
            <label key={t.id} className="topic-check">
              <input type="checkbox" checked={selected.has(t.id)} disabled={disabled} onChange={() => toggle(t.id)} />
              <span className="topic-check-name">{t.name}</span>
              {marker ? marker(t) : null}
              <span className="topic-check-q">{formatCount(t.questions)} q</span>
            </label>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function Stepper({
  value,
  min,
  max,
  step = 1,
  label,
  suffix = '',
  onChange,
  disabled,
}: {
  value: number;
  min: number;
  max: number;
  step?: number;
  label: string;
  suffix?: string;
  onChange: (v: number) => void;
  disabled?: boolean;
}) {
  const set = (v: number) => onChange(Math.min(max, Math.max(min, v)));
  return (
    <div className="stepper">
      <button type="button" className="stepper-btn" aria-label={`Fewer ${label}`} disabled={disabled || value <= min} onClick={() => set(value - step)}>
        −
      </button>
      <span className="stepper-value" aria-live="polite">
        {value}
        {suffix}
      </span>
      <button type="button" className="stepper-btn" aria-label={`More ${label}`} disabled={disabled || value >= max} onClick={() => set(value + step)}>
        +
      </button>
    </div>
  );
}

export function RevealChoice({ value, onChange, disabled }: { value: 'each' | 'end'; onChange: (v: 'each' | 'end') => void; disabled?: boolean }) {
  const options: [('each' | 'end'), string, string][] = [
    ['each', 'After each question', 'Each verdict, right away'],
    ['end', 'At the end', 'All verdicts at the finish'],
  ];
  return <ChoiceCards value={value} options={options} onChange={onChange} disabled={disabled} label="When to reveal answers" />;
}

export function ChoiceCards<T extends string>({
  value,
  options,
  onChange,
  disabled,
  label,
}: {
  value: T;
  options: [T, string, string][];
  onChange: (v: T) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <div className="choice-cards" role="radiogroup" aria-label={label}>
      {options.map(([v, title, hint]) => (
        <button key={v} type="button" role="radio" aria-checked={value === v} className={value === v ? 'choice on' : 'choice'} disabled={disabled} onClick={() => onChange(v)}>
          <span className="choice-title">{title}</span>
          <span className="choice-hint">{hint}</span>
        </button>
      ))}
    </div>
  );
}

export function PresetChips({
  presets,
  value,
  onChange,
  disabled,
  custom = true,
}: {
  presets: { value: number; enabled: boolean }[];
  value: number | 'custom';
  onChange: (v: number | 'custom') => void;
  disabled?: boolean;
  custom?: boolean;
}) {
  return (
    <div className="chips" role="radiogroup" aria-label="Length">
      {presets.map((p) => (
        <button key={p.value} type="button" role="radio" aria-checked={value === p.value} className={value === p.value ? 'chip on' : 'chip'} disabled={disabled || !p.enabled} onClick={() => onChange(p.value)}>
          {p.value}
        </button>
      ))}
      {custom ? (
        <button type="button" role="radio" aria-checked={value === 'custom'} className={value === 'custom' ? 'chip on' : 'chip'} disabled={disabled} onClick={() => onChange('custom')}>
          Custom
        </button>
      ) : null}
    </div>
  );
}

export function SectionHead({ numeral, name, hint }: { numeral: string; name: string; hint: string }) {
  return (
    <div className="section-head">
      <span className="kicker">
        {numeral} · {name}
      </span>
      <span className="section-hint">{hint}</span>
    </div>
  );
}

export function DrillSummary({ rows, estimate }: { rows: [string, ReactNode][]; estimate: string }) {
  return (
    <div className="drill-summary">
      <div className="kicker">YOUR DRILL</div>
      <dl>
        {rows.map(([k, v]) => (
          <div key={k} className="drill-row">
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      <div className="drill-est">
        <span className="kicker">EST.</span>
        <span>{estimate}</span>
      </div>
    </div>
  );
}

// The action row: a resume link and a start-over button while a quiz holds the place, else one start.
export function SetupActions({
  active,
  beginLabel,
  replaceLabel,
  busy,
  disabled,
  onStart,
}: {
  active: { id: string; answered: number; total: number } | null;
  beginLabel: string;
  replaceLabel: string;
  busy: boolean;
  disabled: boolean;
  onStart: (replace: boolean) => void;
}) {
  if (active) {
    return (
      <div className="setup-actions">
        <AppLink href={`/quiz/${encodeURIComponent(active.id)}`} className="btn">
          Resume · {active.answered}/{active.total}
        </AppLink>
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => onStart(true)}>
          {busy ? 'Starting…' : replaceLabel}
        </button>
      </div>
    );
  }
  return (
    <div className="setup-actions">
      <button type="button" className="btn" disabled={busy || disabled} onClick={() => onStart(false)}>
        {busy ? 'Starting…' : beginLabel}
      </button>
    </div>
  );
}

// Keeps the setup pane in view as the page scrolls.
export function useStickyPane<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [top, setTop] = useState(24);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => setTop(stickyTop(window.innerHeight, el.getBoundingClientRect().height));
    update();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    ro?.observe(el);
    window.addEventListener('resize', update);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', update);
    };
  }, []);
  return { ref, style: { position: 'sticky' as const, top } };
}
