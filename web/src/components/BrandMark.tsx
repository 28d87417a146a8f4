// The brand mark: a rounded tile with a mountain of three peaks over a ground line.
export function BrandMark({ size = 36 }: { size?: number }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true" focusable="false">
      <rect x="0.5" y="0.5" width="39" height="39" rx="10" fill="var(--summit-tile)" stroke="var(--summit-edge)" />
      <path d="M7 29 15.5 15l4 6 5-9L33 29z" fill="var(--summit-peak)" />
      <path d="M24.5 12 33 29h-5.5l-5.2-10.7z" fill="var(--summit-side)" opacity="0.9" />
      <path d="M15.5 15 19.5 21l-2.2 3.4L12.8 19.5z" fill="var(--summit-side)" opacity="0.55" />
      <path d="M6.5 31.5h27" stroke="var(--summit-ground)" strokeWidth="1.8" strokeLinecap="round" />
    </svg>
  );
}
