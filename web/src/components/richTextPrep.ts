// Text preparation before Markdown parsing: TeX delimiters, display formulas on their own line, and
// inline texts whose line starts must not open blocks.

// "\[ … \]" becomes a "$$" display formula and "\( … \)" a "$" inline one (shortest match, across lines).
export function convertTexDelimiters(text: string): string {
  if (!text.includes('\\')) return text;
  return text
    .replace(/\\\[([\s\S]*?)\\\]/g, (_m, f: string) => `$$${f}$$`)
    .replace(/\\\(([\s\S]*?)\\\)/g, (_m, f: string) => `$${f}$`);
}

const fence = /^\s*(```|~~~)/;
const wholeDisplay = /^ {0,3}\$\$(.+?)\$\$\s*$/;

// Block mode: a line that is one whole display formula is set off by empty lines and written as
// "$$", the formula, "$$", so that the parser sees a display block. Fenced code is left alone.
export function isolateDisplayFormulas(text: string): string {
  const out: string[] = [];
  let inFence = false;
  for (const line of text.split('\n')) {
    if (fence.test(line)) {
      inFence = !inFence;
      out.push(line);
      continue;
    }
    const m = inFence ? null : wholeDisplay.exec(line);
    if (m && m[1].trim() !== '') {
      out.push('', '$$', m[1].trim(), '$$', '');
    } else {
      out.push(line);
    }
  }
  return out.join('\n');
}

// Inline mode: escape what would open a block at a line start (ordered and bullet list markers,
// headings, quotes, setext and thematic rules).
export function escapeInlineBlockStarts(text: string): string {
  return text
    .split('\n')
    .map((line) =>
      line
        .replace(/^(\s*)(\d{1,9})([.)])(?= )/, '$1$2\\$3')
        .replace(/^(\s*)([-*+#>])(?= |$)/, '$1\\$2')
        .replace(/^(\s*)(={3,}|-{3,})/, '$1\\$2'),
    )
    .join('\n');
}

// "\text{a · b}" typesets badly; it becomes "\text{a }\cdot\text{ b}".
export function splitTextDots(formula: string): string {
  return formula.replace(/\\text\{([^{}]*·[^{}]*)\}/g, (_m, inner: string) =>
    inner
      .split('·')
      .map((piece) => `\\text{${piece}}`)
      .join('\\cdot '),
  );
}

const safeSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

// Links of rendered outside text keep only web, mail and telephone targets.
export function safeLinkHref(href: unknown): string | null {
  if (typeof href !== 'string') return null;
  const t = href.trim();
  if (t === '') return null;
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(t);
  if (!m) return null;
  return safeSchemes.includes(m[1].toLowerCase() + ':') ? t : null;
}
