import { Suspense } from 'react';
import { beforeAll, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { loadRichText, RichText } from '../../src/components/RichText';
import { convertTexDelimiters, escapeInlineBlockStarts, isolateDisplayFormulas, safeLinkHref, splitTextDots } from '../../src/components/richTextPrep';

describe('text preparation', () => {
  const prep: [string, (s: string) => string, string, string][] = [
    ['\\[ … \\] becomes display', convertTexDelimiters, 'a \\[x^2\\] b', 'a $$x^2$$ b'],
    ['shortest match across lines', convertTexDelimiters, '\\[a\n\\] and \\[b\\]', '$$a\n$$ and $$b$$'],
    ['\\( … \\) becomes inline', convertTexDelimiters, 'so \\(y\\).', 'so $y$.'],
    ['no backslash, untouched', convertTexDelimiters, 'plain $5', 'plain $5'],
    ['a whole display line is set off', isolateDisplayFormulas, 'text\n  $$ a+b $$  \nmore', 'text\n\n$$\na+b\n$$\n\nmore'],
    ['not inside a fence', isolateDisplayFormulas, '```\n$$a$$\n```', '```\n$$a$$\n```'],
    ['four spaces is code', isolateDisplayFormulas, '    $$a$$', '    $$a$$'],
    ['ordered marker escaped', escapeInlineBlockStarts, '1. x', '1\\. x'],
    ['paren marker escaped', escapeInlineBlockStarts, '12) x', '12\\) x'],
    ['ten digits is not a marker', escapeInlineBlockStarts, '1234567890. x', '1234567890. x'],
    ['bullets, headings, quotes', escapeInlineBlockStarts, '- a\n# b\n> c\n+', '\\- a\n\\# b\n\\> c\n\\+'],
    ['rules', escapeInlineBlockStarts, '===\n----', '\\===\n\\----'],
    ['mid-line stays', escapeInlineBlockStarts, 'see 1. x - y', 'see 1. x - y'],
    ['\\text with dots split', splitTextDots, '\\text{kg · m · s}', '\\text{kg }\\cdot \\text{ m }\\cdot \\text{ s}'],
    ['\\text without dots kept', splitTextDots, '\\text{kg}', '\\text{kg}'],
  ];
  it.each(prep)('%s', (_n, f, input, out) => {
    expect(f(input)).toBe(out);
  });

  const links: [unknown, string | null][] = [
    ['https://a.example/x', 'https://a.example/x'],
    ['HTTP://a.example', 'HTTP://a.example'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['tel:+6321234', 'tel:+6321234'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['data:text/html,x', null],
    ['file:///etc/passwd', null],
    ['/study', null],
    ['', null],
    [undefined, null],
  ];
  it.each(links)('link %j keeps %j', (href, out) => {
    expect(safeLinkHref(href)).toBe(out);
  });
});

// Runs first in this file: the renderer is not loaded yet.
describe('loading the renderer', () => {
  it('stands in with the nearest fallback until the renderer has loaded, then renders in place', async () => {
    const { container } = render(
      <Suspense fallback={<p>waiting</p>}>
        <RichText text="Area is $\pi r^2$." />
      </Suspense>,
    );
    expect(screen.getByText('waiting')).toBeTruthy();
    expect(container.querySelector('.katex')).toBeNull();
    await act(() => loadRichText());
    expect(screen.getByText(/Area is/)).toBeTruthy();
    expect(container.querySelector('.katex')).not.toBeNull();
    expect(screen.queryByText('waiting')).toBeNull();
  }, 20_000);

  it('renders at once, without the fallback, once loaded', () => {
    render(
      <Suspense fallback={<p>waiting</p>}>
        <RichText text="**bold**" />
      </Suspense>,
    );
    expect(screen.queryByText('waiting')).toBeNull();
    expect(screen.getByText('bold').tagName).toBe('STRONG');
  });
});

describe('RichText', () => {
  beforeAll(() => loadRichText());

  it('inline, "1. x" stays text', () => {
    const { container } = render(<RichText text="1. x" inline />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.tagName).toBe('SPAN');
    expect(root.className).toBe('md md-inline');
    expect(root.querySelector('ol, li, p')).toBeNull();
    expect(root.textContent).toBe('1. x');
  });

  it('inline drops block structure but keeps the text', () => {
    const { container } = render(<RichText text={'# Head\n\n| a |\n|---|\n| b |\n\n![pic](x.png)'} inline />);
    expect(container.querySelector('h1, table, img, p')).toBeNull();
    expect(container.textContent).toContain('Head');
  });

  it('\\[a\\] on its own line is display mathematics', () => {
    const { container } = render(<RichText text={'Before\n\\[a^2+b^2\\]\nAfter'} />);
    expect(container.querySelector('.md .katex-display')).not.toBeNull();
    expect(container.querySelector('.katex-display annotation')?.textContent).toBe('a^2+b^2');
  });

  it('single dollars are inline mathematics', () => {
    const { container } = render(<RichText text="Area is $\pi r^2$." />);
    expect(container.querySelector('.katex')).not.toBeNull();
    expect(container.querySelector('.katex-display')).toBeNull();
  });

  it('raw HTML never renders', () => {
    const { container } = render(<RichText text={'<script>window.__pwned = 1</script>\n\nHi <b onclick="x()">bold</b> <img src=x onerror=alert(1)>'} />);
    expect(container.querySelector('script, b, img')).toBeNull();
    expect(container.textContent).not.toContain('__pwned');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  const links: [string, string | null][] = [
    ['[site](https://example.com/a)', 'https://example.com/a'],
    ['[mail](mailto:help@example.com)', 'mailto:help@example.com'],
    ['[run](javascript:alert(1))', null],
    ['[file](file:///etc/passwd)', null],
    ['[local](/study)', null],
    ['[empty]()', null],
  ];
  it.each(links)('link %s', (text, href) => {
    const { container } = render(<RichText text={text} />);
    const a = container.querySelector('a');
    if (href == null) {
      expect(a).toBeNull();
      expect(container.textContent?.trim()).toBe(text.slice(1, text.indexOf(']')));
    } else {
      expect(a?.getAttribute('href')).toBe(href);
      expect(a?.getAttribute('target')).toBe('_blank');
      expect(a?.getAttribute('rel')).toBe('noopener noreferrer nofollow');
    }
  });

  it('autolinks open outside too', () => {
    const { container } = render(<RichText text="see https://example.com" />);
    expect(container.querySelector('a')?.getAttribute('target')).toBe('_blank');
  });

  it('a bad command shows in the error colour without throwing', () => {
    const { container } = render(<RichText text={'$\\badcmd{x}$ and $$\\frac{1}{$$'} />);
    const unknown = [...container.querySelectorAll<HTMLElement>('.katex-html [style]')].find((e) => e.textContent === '\\badcmd');
    expect(unknown?.style.color).toBe('var(--red)');
    const broken = container.querySelector<HTMLElement>('.katex-error');
    expect(broken?.style.color).toBe('var(--red)');
    expect(broken?.textContent).toBe('\\frac{1}{');
  });

  it('tables scroll in their own block; GitHub extensions work', () => {
    const { container } = render(<RichText text={'| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~\n\n- [x] done'} />);
    expect(container.querySelector('.md-table > table')).not.toBeNull();
    expect(container.querySelector('del')?.textContent).toBe('old');
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
  });

  it('images show only through the map; others show their alt text', () => {
    const text = '![Heart diagram](heart.png) ![Lung](lung.png)';
    const none = render(<RichText text={text} />).container;
    expect(none.querySelector('img')).toBeNull();
    const mapped = render(<RichText text={text} images={{ 'heart.png': 'telv-asset://localhost/nle/heart.png' }} />).container;
    const img = mapped.querySelector('img.md-img')!;
    expect(img.getAttribute('src')).toBe('telv-asset://localhost/nle/heart.png');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(mapped.querySelectorAll('img')).toHaveLength(1);
    expect(mapped.textContent).toContain('Lung');
  });

  it('mermaid blocks go to the diagram renderer in block mode only', () => {
    const seen: string[] = [];
    const diagram = (code: string) => {
      seen.push(code);
      return <figure>diagram</figure>;
    };
    const { container } = render(<RichText text={'```mermaid\ngraph TD; A-->B\n```\n\n```js\nx()\n```'} diagram={diagram} />);
    expect(seen).toEqual(['graph TD; A-->B']);
    expect(container.querySelector('figure')).not.toBeNull();
    expect(container.querySelector('pre code.language-js')).not.toBeNull();
  });

  it('\\text with a middle dot is typeset in pieces', () => {
    const { container } = render(<RichText text={'$\\text{kg · m}$'} />);
    expect(container.querySelector('annotation')?.textContent).toBe('\\text{kg }\\cdot \\text{ m}');
  });
});
