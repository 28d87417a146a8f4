// The page's own script is what the signed-out gate waits for: everything the entry imports
// statically lands in it. One stray import of a module that reaches the query cache, the skeletons
// or the preview's samples puts tens of kilobytes back in front of the first paint, so the static
// import graph from the entry is checked here.
import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';

const SRC = path.resolve(__dirname, '../../src');

function resolve(from: string, specifier: string): string | null {
  const base = path.resolve(path.dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), path.join(base, 'index.tsx')]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  return null;
}

// Static imports and re-exports that bring code (type-only ones are erased); `import()` is not one.
function staticImports(file: string): string[] {
  const text = fs.readFileSync(file, 'utf8');
  const out: string[] = [];
  const rx = /^\s*(?:import|export)\s+(?!type\s)(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]/gm;
  for (const m of text.matchAll(rx)) out.push(m[1]);
  return out;
}

function firstScreenGraph(entry: string): { modules: Set<string>; packages: Set<string>; sheets: Set<string> } {
  const modules = new Set<string>();
  const packages = new Set<string>();
  const sheets = new Set<string>();
  const todo = [entry];
  while (todo.length > 0) {
    const file = todo.pop()!;
    if (modules.has(file)) continue;
    modules.add(file);
    for (const specifier of staticImports(file)) {
      if (specifier.startsWith('.')) {
        const next = resolve(file, specifier);
        if (next?.endsWith('.css')) sheets.add(next);
        else if (next) todo.push(next);
      } else {
        packages.add(specifier.startsWith('@') ? specifier.split('/').slice(0, 2).join('/') : specifier.split('/')[0]);
      }
    }
  }
  return { modules, packages, sheets };
}

describe("the first screen's script", () => {
  const { modules, packages, sheets } = firstScreenGraph(path.join(SRC, 'main.tsx'));
  const rel = [...modules].map((m) => path.relative(SRC, m));

  it('reaches the gate through the account and the router', () => {
    // The walk itself works: the gate and its sign-in screen are there.
    expect(rel).toEqual(expect.arrayContaining(['app/AccountGate.tsx', 'app/SignInScreen.tsx', 'client/account.ts']));
    expect([...packages]).toEqual(expect.arrayContaining(['react', 'react-dom', 'react-router']));
  });

  it('carries neither the query cache, nor the Markdown renderer, nor what only a signed-in user sees', () => {
    expect([...packages].filter((p) => ['@tanstack/react-query', 'react-markdown', 'katex', 'rehype-katex'].includes(p))).toEqual([]);
    const signedInOnly = [
      'client/query.ts',
      'client/local.ts',
      'client/events.ts',
      'client/previewSamples.ts',
      'components/Skeleton.tsx',
      'components/skeletonLayout.ts',
      'app/ReadyGate.tsx',
      'app/AppLayout.tsx',
    ];
    expect(rel.filter((m) => signedInOnly.includes(m) || m.startsWith('screens/'))).toEqual([]);
  });

  // The signed-in screens' sheets come with the signed-in gate: the page's own sheet, parsed and
  // held before the gate paints, has the gate's rules only.
  it("has none of the signed-in screens' style sheets", () => {
    const signedIn = path.join(SRC, 'styles/signed-in.css');
    const bundled = [...fs.readFileSync(signedIn, 'utf8').matchAll(/@import\s+'([^']+)'/g)].map((m) => path.resolve(path.dirname(signedIn), m[1]));
    expect(bundled.length).toBeGreaterThan(5);
    expect(bundled.every((f) => fs.existsSync(f))).toBe(true);
    expect([...sheets].length).toBeGreaterThan(0);
    expect([...sheets].filter((s) => s === signedIn || bundled.includes(s)).map((s) => path.relative(SRC, s))).toEqual([]);
  });
});
