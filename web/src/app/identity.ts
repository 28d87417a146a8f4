// How the signed-in user is named in the side bar.
import type { User } from '../client/account';

export function displayName(user: User | null, override: unknown): string {
  const o = typeof override === 'string' ? override.trim() : '';
  if (o) return o;
  const n = typeof user?.name === 'string' ? user.name.trim() : '';
  if (n) return n;
  const e = typeof user?.email === 'string' ? user.email : '';
  const local = e.split('@')[0] ?? '';
  if (local) return local;
  return 'Reviewer';
}

export function providerLabel(user: User | null): string {
  if (user?.provider === 'apple') return 'Signed in with Apple';
  if (user?.provider === 'google') return 'Signed in with Google';
  if (user?.email) return user.email;
  return 'Signed in';
}

export function avatarLetter(name: string): string {
  const t = name.trim();
  if (!t) return '·';
  const first = String.fromCodePoint(t.codePointAt(0) ?? 0x00b7);
  return first.toUpperCase();
}
