// Markdown with mathematics for text from outside (tutor replies, announcements, shared cards,
// release notes). The renderer and KaTeX are most of the page's script and its fonts, and the
// first screens show no rich text: they load the first time rich text is shown (or when a screen
// that shows it asks for them early), and the nearest skeleton stands in meanwhile.
import { lazy } from 'react';
import type { RichTextProps } from './RichTextRender';

export type { RichTextProps } from './RichTextRender';

type Renderer = typeof import('./RichTextRender');

let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;

// Starts loading the renderer (once); screens that show rich text call it beside their own script.
export function loadRichText(): Promise<Renderer> {
  loading ??= import('./RichTextRender').then(
    (m) => (renderer = m),
    (e: unknown) => {
      // A failed load is retried by the next render rather than remembered for the session.
      loading = null;
      throw e;
    },
  );
  return loading;
}

const LazyRender = lazy(() => loadRichText().then((m) => ({ default: m.RichTextRender })));

export function RichText(props: RichTextProps) {
  // Once loaded the renderer is used directly: a screen opened later never shows its fallback.
  if (renderer) return <renderer.RichTextRender {...props} />;
  return <LazyRender {...props} />;
}
