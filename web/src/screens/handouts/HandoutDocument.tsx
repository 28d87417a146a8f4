// The document view of the reader: every block in order, each field marked with its path and each
// span with its offset, so that selections and highlights can be mapped to text positions.
import { memo, useState, type CSSProperties, type ReactNode } from 'react';
import katex from 'katex';
import 'katex/dist/katex.min.css';
import { arr, num, obj, str } from '../../components/study/format';
import { readRich, spanLength, type Block, type Span } from './handoutDoc';

export const FALLBACK_TEXT = 'This part of the handout can\u2019t be shown here yet.';

const katexCache = new Map<string, string>();

function texHtml(tex: string, display: boolean): string {
  const key = (display ? 'D' : 'I') + tex;
  let html = katexCache.get(key);
  if (html === undefined) {
    html = katex.renderToString(tex, {
      displayMode: display,
      trust: false,
      strict: 'ignore',
      throwOnError: false,
      maxExpand: 500,
      maxSize: 20,
      output: 'htmlAndMathml',
      errorColor: 'var(--ho-flare)',
    });
    if (katexCache.size > 2000) katexCache.clear();
    katexCache.set(key, html);
  }
  return html;
}

function DisplayMath({ tex }: { tex: string }) {
  return <div className="ho-math" data-math="" dangerouslySetInnerHTML={{ __html: texHtml(tex, true) }} />;
}

function SpanView({ span, off }: { span: Span; off: number }) {
  if (span.k === 'math') {
    return <span data-off={off} data-math="" contentEditable={false} className={span.display ? 'ho-m ho-m-display' : 'ho-m'} dangerouslySetInnerHTML={{ __html: texHtml(span.v, span.display) }} />;
  }
  let inner: ReactNode = span.k === 'code' ? <code>{span.v}</code> : span.v;
  if (span.i) inner = <em>{inner}</em>;
  if (span.term) inner = <strong className="ho-term">{inner}</strong>;
  else if (span.b) inner = <strong>{inner}</strong>;
  if (span.href) {
    inner = (
      <a href={span.href} target="_blank" rel="noopener noreferrer nofollow">
        {inner}
      </a>
    );
  }
  return <span data-off={off}>{inner}</span>;
}

type Tag = 'p' | 'span' | 'div' | 'li' | 'th' | 'td' | 'dt' | 'dd' | 'h2' | 'h3' | 'figcaption' | 'cite' | 'caption';

function Field({ as: As = 'span', path, value, className, style }: { as?: Tag; path: string; value: unknown; className?: string; style?: CSSProperties }) {
  const spans = readRich(value);
  let off = 0;
  const parts = spans.map((s, i) => {
    const el = <SpanView key={i} span={s} off={off} />;
    off += spanLength(s);
    return el;
  });
  return (
    <As className={className ? `ho-field ${className}` : 'ho-field'} data-path={path} style={style}>
      {parts}
    </As>
  );
}

const has = (v: unknown) => Array.isArray(v) || (typeof v === 'string' && v !== '');

const calloutMarks: Record<string, string> = {
  intuition: '\u25D0',
  definition: '\u00A7',
  highyield: '\u2605',
  warning: '!',
  mnemonic: '\u270E',
  note: 'i',
  plain: '\u2248',
  why: '\u2235',
  board: '?',
};

const trapLabels: Record<string, string> = { trap: 'Trap', tip: 'Tip', mnem: 'Mnemonic' };

const own = (m: Record<string, string>, k: string) => (Object.prototype.hasOwnProperty.call(m, k) ? m[k] : undefined);

function Paras({ base, value }: { base: string; value: unknown }) {
  return (
    <>
      {arr(value).map((p, n) => (
        <Field key={n} as="p" path={`${base}.${n}`} value={p} />
      ))}
    </>
  );
}

function Figure({ raw, images }: { raw: Record<string, unknown>; images: Record<string, string> }) {
  const src = str(raw.src);
  const url = src && Object.prototype.hasOwnProperty.call(images, src) && typeof images[src] === 'string' ? images[src] : '';
  const w = num(raw.width);
  const h = num(raw.height);
  const ratio = w > 0 && h > 0 ? `${w} / ${h}` : undefined;
  const alt = str(raw.alt);
  return (
    <figure className="ho-figure">
      {url ? (
        <img src={url} alt={alt} referrerPolicy="no-referrer" loading="lazy" style={ratio ? { aspectRatio: ratio } : undefined} />
      ) : (
        <div className="ho-figure-missing" role="img" aria-label={alt || src} style={{ aspectRatio: ratio ?? '16 / 6' }}>
          {alt || src}
        </div>
      )}
      {has(raw.caption) ? <Field as="figcaption" path="caption" value={raw.caption} /> : null}
    </figure>
  );
}

function Disclosure({ summary, openLabel, closedLabel, children, kind }: { summary: ReactNode; openLabel: string; closedLabel: string; children: ReactNode; kind: string }) {
  const [open, setOpen] = useState(false);
  return (
    <details className={`ho-disclosure ho-${kind}`} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>
        {summary}
        <span className="ho-disclosure-cue">{open ? openLabel : closedLabel}</span>
      </summary>
      <div className="ho-disclosure-body">{children}</div>
    </details>
  );
}

function safeClass(v: string): string {
  return v.replace(/[^a-z0-9-]/gi, '').slice(0, 24);
}

function BlockContent({ block, images }: { block: Block; images: Record<string, string> }) {
  const r = block.raw;
  switch (block.type) {
    case 'header':
      return (
        <div className="ho-header">
          {has(r.subtitle) ? <Field as="p" path="subtitle" value={r.subtitle} className="ho-subtitle" /> : null}
          <div className="ho-chips">
            {arr(r.chips).map((c, n) => (
              <Field key={n} path={`chips.${n}`} value={c} className="ho-chip" />
            ))}
          </div>
        </div>
      );
    case 'page':
      return <hr className="ho-page" aria-hidden="true" />;
    case 'section':
      return (
        <div className="ho-section">
          <span className="ho-section-label">{str(r.label)}</span>
          <span className="ho-section-rule" aria-hidden="true" />
        </div>
      );
    case 'heading':
      return <Field as={r.level === 2 ? 'h2' : 'h3'} path="text" value={r.text} className="ho-heading" />;
    case 'para':
      return <Field as="p" path="text" value={r.text} className={r.lead === true ? 'ho-para ho-lead' : 'ho-para'} />;
    case 'nutshell':
      return (
        <div className="ho-nutshell">
          <div className="ho-eyebrow">{str(r.label)}</div>
          <Paras base="paras" value={r.paras} />
        </div>
      );
    case 'list': {
      const style = str(r.style);
      const items = arr(r.items).map((it, n) => <Field key={n} as="li" path={`items.${n}`} value={it} />);
      const cls = `ho-list ho-list-${safeClass(style) || 'plain'}`;
      return style === 'bullet' || style === 'takeaways' ? <ul className={cls}>{items}</ul> : <ol className={cls}>{items}</ol>;
    }
    case 'callout': {
      const kind = str(r.kind);
      return (
        <aside className={`ho-callout ho-callout-${safeClass(kind) || 'plain'}`}>
          <div className="ho-callout-head">
            <span className="ho-callout-mark" aria-hidden="true">
              {own(calloutMarks, kind) ?? calloutMarks.plain}
            </span>
            <span className="ho-callout-label">{str(r.label)}</span>
          </div>
          <Paras base="paras" value={r.paras} />
        </aside>
      );
    }
    case 'eqn':
      return (
        <div className="ho-eqn">
          <div className="ho-eqn-head">
            {str(r.tag) ? <span className="ho-eqn-tag">{str(r.tag)}</span> : null}
            {has(r.purpose) ? <Field path="purpose" value={r.purpose} className="ho-eqn-purpose" /> : null}
          </div>
          <DisplayMath tex={str(r.tex)} />
          {has(r.note) ? <Field as="p" path="note" value={r.note} className="ho-eqn-note" /> : null}
        </div>
      );
    case 'math':
      return <DisplayMath tex={str(r.tex)} />;
    case 'table': {
      const align = arr(r.align);
      const alignOf = (c: number): CSSProperties | undefined => {
        const a = align[c];
        return a === 'left' || a === 'right' || a === 'center' ? { textAlign: a } : undefined;
      };
      return (
        <div className="ho-table-wrap">
          <table className={`ho-table ho-table-${safeClass(str(r.variant)) || 'plain'}`}>
            {has(r.caption) ? <Field as="caption" path="caption" value={r.caption} /> : null}
            <thead>
              <tr>
                {arr(r.head).map((h, c) => (
                  <Field key={c} as="th" path={`head.${c}`} value={h} style={alignOf(c)} />
                ))}
              </tr>
            </thead>
            <tbody>
              {arr(r.rows).map((row, ri) => (
                <tr key={ri}>
                  {arr(row).map((cell, c) => (
                    <Field key={c} as="td" path={`rows.${ri}.${c}`} value={cell} style={alignOf(c)} />
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case 'defs':
      return (
        <dl className="ho-defs">
          {arr(r.items).map((it, n) => (
            <div key={n} className="ho-def">
              <Field as="dt" path={`items.${n}.term`} value={obj(it).term} />
              <Field as="dd" path={`items.${n}.def`} value={obj(it).def} />
            </div>
          ))}
        </dl>
      );
    case 'figure':
      return <Figure raw={r} images={images} />;
    case 'traps':
      return (
        <ul className="ho-traps">
          {arr(r.items).map((it, n) => {
            const tag = str(obj(it).tag);
            return (
              <li key={n} className={`ho-trap ho-trap-${safeClass(tag) || 'plain'}`}>
                <span className="ho-trap-tag">{own(trapLabels, tag) ?? ''}</span>
                <Field path={`items.${n}`} value={obj(it).text} />
              </li>
            );
          })}
        </ul>
      );
    case 'quote':
      return (
        <blockquote className="ho-quote">
          <Paras base="paras" value={r.paras} />
          {has(r.cite) ? <Field as="cite" path="cite" value={r.cite} /> : null}
        </blockquote>
      );
    case 'code':
      return (
        <pre className="ho-code">
          <code>{str(r.text)}</code>
        </pre>
      );
    case 'worked':
      return (
        <Disclosure
          kind="worked"
          openLabel="Hide solution"
          closedLabel="Show solution"
          summary={
            <>
              {str(r.tag) ? <span className="ho-worked-tag">{str(r.tag)}</span> : null}
              <Field path="problem" value={r.problem} className="ho-worked-problem" />
            </>
          }
        >
          <div className="ho-eyebrow">Solution</div>
          <ol className="ho-steps">
            {arr(r.steps).map((s, n) => (
              <li key={n}>
                <span className="ho-step-no">Step {n + 1}</span>
                <Field path={`steps.${n}`} value={s} />
              </li>
            ))}
          </ol>
          {has(r.result) ? <Field as="p" path="result" value={r.result} className="ho-result" /> : null}
        </Disclosure>
      );
    case 'check':
      return (
        <Disclosure
          kind="check"
          openLabel="Hide answer"
          closedLabel="Show answer"
          summary={
            <>
              <span className="ho-eyebrow">Quick check</span>
              <Field path="question" value={r.question} className="ho-check-question" />
            </>
          }
        >
          <div className="ho-eyebrow">Answer</div>
          <Paras base="answer" value={r.answer} />
        </Disclosure>
      );
    case 'seealso':
      return (
        <div className="ho-seealso">
          <div className="ho-eyebrow">See also</div>
          <ul>
            {arr(r.items).map((it, n) => (
              <Field key={n} as="li" path={`items.${n}`} value={it} />
            ))}
          </ul>
        </div>
      );
    default:
      return <p className="ho-fallback">{FALLBACK_TEXT}</p>;
  }
}

type BlockExtra = (blockId: string) => ReactNode;

const BlockView = memo(function BlockView({ block, images, beside, after }: { block: Block; images: Record<string, string>; beside?: BlockExtra; after?: BlockExtra }) {
  const type = safeClass(block.type) || 'unknown';
  return (
    <div className={`ho-block ho-b-${type}`} data-block={block.id || undefined}>
      {block.id && beside ? beside(block.id) : null}
      <BlockContent block={block} images={images} />
      {block.id && after ? after(block.id) : null}
    </div>
  );
});

export interface HandoutDocumentProps {
  blocks: readonly Block[];
  images: Record<string, string>;
  beside?: BlockExtra;
  after?: BlockExtra;
}

export const HandoutDocument = memo(function HandoutDocument({ blocks, images, beside, after }: HandoutDocumentProps) {
  return (
    <div className="ho-doc">
      {blocks.map((b, i) => (
        <BlockView key={i} block={b} images={images} beside={beside} after={after} />
      ))}
    </div>
  );
});
