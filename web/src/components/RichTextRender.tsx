// The Markdown and mathematics renderer behind `RichText`, in a script of its own so that screens
// without rich text never load it. Raw HTML never renders; links keep only web, mail and telephone
// targets.
import { memo, type CSSProperties, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import rehypeKatex from 'rehype-katex';
import 'katex/dist/katex.min.css';
import { convertTexDelimiters, escapeInlineBlockStarts, isolateDisplayFormulas, safeLinkHref, splitTextDots } from './richTextPrep';

export interface RichTextProps {
  text: string;
  inline?: boolean;
  className?: string;
  style?: CSSProperties;
  images?: Record<string, string>;
  diagram?: (code: string) => ReactNode;
}

const katexOptions = {
  trust: false,
  strict: false as const,
  throwOnError: false,
  errorColor: 'var(--red)',
  maxExpand: 500,
  maxSize: 20,
  output: 'htmlAndMathml' as const,
};

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
}

// Applies `splitTextDots` to every formula before it is typeset.
function rehypeTextDots() {
  const walk = (node: HastNode, inMath: boolean) => {
    const cls = node.properties?.className;
    const isMath =
      inMath ||
      (Array.isArray(cls) && cls.some((c) => c === 'language-math' || c === 'math-inline' || c === 'math-display'));
    if (node.type === 'text' && inMath && typeof node.value === 'string') node.value = splitTextDots(node.value);
    node.children?.forEach((c) => walk(c, isMath));
  };
  return (tree: HastNode) => walk(tree, false);
}

const inlineRemoved = [
  'img', 'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'th', 'td',
  'blockquote', 'pre', 'hr', 'input', 'section',
];

function RichTextImpl({ text, inline = false, className, style, images, diagram }: RichTextProps) {
  let source = convertTexDelimiters(text ?? '');
  source = inline ? escapeInlineBlockStarts(source) : isolateDisplayFormulas(source);

  const components: Components = {
    a({ href, children }) {
      const safe = safeLinkHref(href);
      if (!safe) return <>{children}</>;
      return (
        <a href={safe} target="_blank" rel="noopener noreferrer nofollow">
          {children}
        </a>
      );
    },
    table({ children }) {
      return (
        <div className="md-table">
          <table>{children}</table>
        </div>
      );
    },
    img({ src, alt }) {
      const key = typeof src === 'string' ? src : '';
      const mapped = images && Object.prototype.hasOwnProperty.call(images, key) ? images[key] : undefined;
      if (!mapped) return <>{alt ?? ''}</>;
      return <img className="md-img" src={mapped} alt={alt ?? ''} loading="lazy" referrerPolicy="no-referrer" />;
    },
  };
  if (diagram && !inline) {
    components.code = ({ className: cls, children }) => {
      if (cls === 'language-mermaid') return <>{diagram(String(children ?? '').replace(/\n$/, ''))}</>;
      return <code className={cls}>{children}</code>;
    };
    components.pre = ({ children, node }) => {
      const first = node?.children?.[0] as HastNode | undefined;
      const cls = first?.properties?.className;
      if (Array.isArray(cls) && cls.includes('language-mermaid')) return <>{children}</>;
      return <pre>{children}</pre>;
    };
  }

  const disallowed = inline ? inlineRemoved : images ? [] : ['img'];
  const md = (
    <Markdown
      remarkPlugins={[remarkGfm, remarkMath]}
      rehypePlugins={[rehypeTextDots, [rehypeKatex, katexOptions]]}
      skipHtml
      components={components}
      disallowedElements={disallowed}
      unwrapDisallowed={inline}
    >
      {source}
    </Markdown>
  );
  const cls = (inline ? 'md md-inline' : 'md') + (className ? ` ${className}` : '');
  return inline ? (
    <span className={cls} style={style}>
      {md}
    </span>
  ) : (
    <div className={cls} style={style}>
      {md}
    </div>
  );
}

export const RichTextRender = memo(RichTextImpl);
