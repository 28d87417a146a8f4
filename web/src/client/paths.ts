// In-app paths that outside text may name (the sign-in return address, announcement buttons).

const PLACEHOLDER_ORIGIN = 'https://in-app.invalid';

// `text` when it is a plain path of this page, else `fallback`. Resolution against a placeholder
// origin catches dot segments and encoded tricks that would leave the app or reach the auth routes.
export function safeInAppPath(text: unknown, fallback: string): string {
  if (typeof text !== 'string' || text.length < 1 || text.length > 1024) return fallback;
  if (text[0] !== '/' || text[1] === '/' || text[1] === '\\') return fallback;
  if (!/^[\x21-\x7e]+$/.test(text) || text.includes('\\')) return fallback;
  let url: URL;
  try {
    url = new URL(text, PLACEHOLDER_ORIGIN);
  } catch {
    return fallback;
  }
  if (url.origin !== PLACEHOLDER_ORIGIN) return fallback;
  if (url.pathname.startsWith('/auth/') || url.pathname.startsWith('/api/')) return fallback;
  const out = url.pathname + url.search + url.hash;
  if (!out.startsWith('/') || out.startsWith('//')) return fallback;
  return out;
}

// Where "/sign-in" sends a signed-in user: the carried `next` when it is safe, else Home.
export function signInReturnPath(next: string | null): string {
  if (next == null || next.includes('//') || next.includes('/auth/')) return '/';
  const safe = safeInAppPath(next, '/');
  if (safe === '/sign-in' || safe.startsWith('/sign-in?')) return '/';
  return safe;
}
