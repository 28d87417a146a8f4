// The crest of a tier on the Scholar's Path and its row of stars.
import { useId } from 'react';
import { TOP_TIER, tierColours, tierGlyphs, tierOf } from './duelModel';

// Outline of each tier's crest in a 100 × 112 box: a shield (tier 1), a hexagonal badge (tier 2), a
// circle (the top tier) and a taller badge for the others.
function shape(tier: number): string | null {
  switch (tier) {
    case 1:
      return 'M50 4 92 18v34c0 28-18 46-42 56C26 98 8 80 8 52V18z';
    case 2:
      return 'M50 4 93 29v54L50 108 7 83V29z';
    case TOP_TIER:
      return null;
    default:
      return 'M50 2 90 16v50c0 22-16 36-40 44C26 102 10 88 10 66V16z';
  }
}

export function Crest({ tier, size = 48 }: { tier: unknown; size?: number }) {
  const t = tierOf(tier);
  const id = useId().replace(/:/g, '');
  const colour = tierColours[t];
  const path = shape(t);
  const glyph = tierGlyphs[t];
  return (
    <svg className={`crest crest-${t}`} width={size} height={(size * 112) / 100} viewBox="0 0 100 112" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={`g${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={colour} stopOpacity="1" />
          <stop offset="1" stopColor={colour} stopOpacity="0.55" />
        </linearGradient>
        <linearGradient id={`s${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#fff" stopOpacity="0.45" />
          <stop offset="1" stopColor="#fff" stopOpacity="0" />
        </linearGradient>
      </defs>
      {path ? (
        <>
          <path d={path} fill={`url(#g${id})`} />
          <path d={path} fill="var(--card)" opacity="0.22" transform="translate(50 56) scale(0.8) translate(-50 -56)" />
          <path d={path} fill={`url(#s${id})`} transform="translate(50 30) scale(0.8 0.45) translate(-50 -30)" />
        </>
      ) : (
        <>
          <circle cx="50" cy="56" r="46" fill={`url(#g${id})`} />
          <circle cx="50" cy="56" r="37" fill="var(--card)" opacity="0.22" />
          <ellipse cx="50" cy="34" rx="30" ry="14" fill={`url(#s${id})`} />
        </>
      )}
      <text x="50" y="68" textAnchor="middle" className="crest-glyph" fontSize={glyph.length > 2 ? 28 : 34}>
        {glyph}
      </text>
    </svg>
  );
}

// `popAt` marks a star just won, `drainAt` one just lost (its place is drawn draining).
export function Stars({ tier, stars, className, popAt, drainAt }: { tier: unknown; stars: number; className?: string; popAt?: number; drainAt?: number }) {
  const t = tierOf(tier);
  const n = Math.max(0, Math.floor(Number.isFinite(stars) ? stars : 0));
  if (t === TOP_TIER) {
    return (
      <span className={className ? `stars ${className}` : 'stars'} aria-label={`${n} stars`} role="img">
        <span className="star lit">★</span>
        <span className="mono">{n}</span>
      </span>
    );
  }
  const lit = Math.min(5, n);
  return (
    <span className={className ? `stars ${className}` : 'stars'} aria-label={`${lit} of 5 stars`} role="img">
      {Array.from({ length: 5 }, (_, i) => (
        <span key={i} className={(i < lit ? 'star lit' : 'star') + (i === popAt ? ' pop' : '') + (i === drainAt ? ' drain' : '')}>
          ★
        </span>
      ))}
    </span>
  );
}
