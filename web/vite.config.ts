/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';

// KaTeX's style sheet lists every face as woff2, woff and ttf. The web view reads woff2, so the
// other two formats are dropped before Vite copies them: the embedded asset table stays small.
function katexWoff2Only(): Plugin {
  return {
    name: 'telv-katex-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/katex(\.min)?\.css($|\?)/.test(id)) return null;
      return code.replace(/,\s*url\([^)]*\.(woff|ttf)\)\s*format\("(woff|truetype)"\)/g, '');
    },
  };
}

// The faces the first screens use are fetched while the script starts, not after the first render
// asks for them: the gate's text then paints in its own fonts without waiting.
function preloadFirstFonts(): Plugin {
  const first = /\/(newsreader-latin-opsz-(normal|italic)|inter-latin-wght-normal|jetbrains-mono-latin-400-normal)-[\w-]+\.woff2$/;
  return {
    name: 'telv-preload-first-fonts',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        return Object.keys(ctx.bundle ?? {})
          .filter((f) => first.test('/' + f))
          .sort()
          .map((f) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: '/' + f, crossorigin: '' },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

export default defineConfig({
  plugins: [katexWoff2Only(), preloadFirstFonts()],
  // The automatic JSX runtime through esbuild; no React plugin is needed for a production build.
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2022',
    // Fonts stay files under dist/assets (none inlined): the native side embeds exactly what is
    // here. Each screen is a script of its own, and the Markdown renderer's script brings KaTeX's
    // style sheet with it, so the first screen loads neither.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1600,
    rollupOptions: {
      output: {
        // Only the page's own script and style sheet are named "index-<hash>"; screens' scripts, the
        // renderer's style sheet and fonts keep their own names.
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n === 'index.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; that means nothing in a single-page bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['test/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['test/unit/setup.ts'],
    restoreMocks: true,
  },
});
