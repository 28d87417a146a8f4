// Loading placeholders: atoms, the fixed skeletons of the pages, the measured replay of a page's last
// layout, and the list placeholder.
import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { BoxKind, readLayout, type SkelLayout } from './skeletonLayout';

export function Skel({ w = '100%', h = 14, r = 8, style }: { w?: number | string; h?: number; r?: number; style?: CSSProperties }) {
  return <span className="skel" style={{ width: w, height: h, borderRadius: r, ...style }} />;
}

export function SkelText({ w }: { w: number | string }) {
  return <span className="skel skel-t" style={{ width: w }} />;
}

export function SkelCard({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div className="skel-card" style={style}>
      {children}
    </div>
  );
}

export function SkelPage({ children, maxWidth, gap = 22 }: { children?: ReactNode; maxWidth?: number; gap?: number }) {
  return (
    <div className="page skel-page" aria-busy="true" style={{ maxWidth, gap }}>
      <span className="sr-only" role="status">
        Loading…
      </span>
      {children}
    </div>
  );
}

export function SkelHead({ crumb = false, titleWidth = 320 }: { crumb?: boolean; titleWidth?: number }) {
  return (
    <div className="skel-head">
      {crumb ? <Skel w={70} h={14} /> : null}
      <Skel w={120} h={12} />
      <Skel w={titleWidth} h={40} r={10} />
    </div>
  );
}

export function SkelRowsCard({ rows = 4 }: { rows?: number }) {
  return (
    <SkelCard>
      <Skel w={160} h={20} />
      {Array.from({ length: rows }, (_, i) => (
        <Skel key={i} w={`${92 - ((17 * (i + 1)) % 30)}%`} h={14} />
      ))}
    </SkelCard>
  );
}

function GenericSkeleton() {
  return (
    <SkelPage>
      <SkelHead />
      <SkelRowsCard rows={3} />
      <SkelRowsCard rows={4} />
    </SkelPage>
  );
}

function TileGrid({ n, h = 120 }: { n: number; h?: number }) {
  return (
    <div className="skel-grid">
      {Array.from({ length: n }, (_, i) => (
        <SkelCard key={i} style={{ height: h }}>
          <Skel w={90} h={12} />
          <Skel w="70%" h={20} />
        </SkelCard>
      ))}
    </div>
  );
}

function HomeSkeleton() {
  return (
    <SkelPage>
      <SkelHead titleWidth={380} />
      <SkelCard style={{ height: 168 }}>
        <Skel w={140} h={12} />
        <Skel w="48%" h={30} r={10} />
        <Skel w="32%" />
      </SkelCard>
      <TileGrid n={3} h={112} />
      <SkelRowsCard rows={3} />
    </SkelPage>
  );
}

function ListPageSkeleton({ crumb = false, rows = 6 }: { crumb?: boolean; rows?: number }) {
  return (
    <SkelPage>
      <SkelHead crumb={crumb} />
      <div className="skel-row">
        <Skel w={96} h={36} r={18} />
        <Skel w={96} h={36} r={18} />
        <Skel w={96} h={36} r={18} />
      </div>
      <SkelRowsCard rows={rows} />
    </SkelPage>
  );
}

function SetupSkeleton() {
  return (
    <SkelPage maxWidth={760}>
      <SkelHead crumb />
      <SkelRowsCard rows={3} />
      <SkelCard>
        <Skel w={140} h={16} />
        <div className="skel-row">
          <Skel w={84} h={36} r={18} />
          <Skel w={84} h={36} r={18} />
          <Skel w={84} h={36} r={18} />
        </div>
      </SkelCard>
      <Skel w={180} h={44} r={22} />
    </SkelPage>
  );
}

function SplitSkeleton() {
  return (
    <SkelPage>
      <SkelHead />
      <div className="skel-row" style={{ alignItems: 'stretch' }}>
        <div style={{ flex: '0 0 300px' }}>
          <SkelRowsCard rows={7} />
        </div>
        <div style={{ flex: 1 }}>
          <SkelRowsCard rows={5} />
        </div>
      </div>
    </SkelPage>
  );
}

// The runners (quiz, past session, library test, flashcards): header, ticks, question and answers.
function RunnerSkeleton() {
  return (
    <SkelPage maxWidth={880}>
      <div className="skel-row">
        <Skel w={40} h={40} r={20} />
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, flex: 1 }}>
          <Skel w={180} h={14} />
          <Skel w={120} h={12} />
        </div>
      </div>
      <div className="skel-row" style={{ gap: 6 }}>
        {Array.from({ length: 12 }, (_, i) => (
          <Skel key={i} w={22} h={6} r={3} />
        ))}
      </div>
      <SkelCard>
        <Skel w="94%" h={18} />
        <Skel w="88%" h={18} />
        <Skel w="91%" h={18} />
        <Skel w="52%" h={18} />
      </SkelCard>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        {Array.from({ length: 4 }, (_, i) => (
          <Skel key={i} h={56} r={14} />
        ))}
      </div>
    </SkelPage>
  );
}

function TutorSkeleton() {
  return (
    <div className="skel-page" aria-busy="true" style={{ display: 'flex', height: '100vh' }}>
      <span className="sr-only" role="status">
        Loading…
      </span>
      <div style={{ flex: '0 0 280px', padding: 20, display: 'flex', flexDirection: 'column', gap: 12, borderRight: '1px solid var(--rule)' }}>
        <Skel w={140} h={36} r={18} />
        {Array.from({ length: 8 }, (_, i) => (
          <Skel key={i} w={`${90 - ((i * 13) % 30)}%`} />
        ))}
      </div>
      <div style={{ flex: 1, padding: '48px 64px', display: 'flex', flexDirection: 'column', gap: 18, alignItems: 'center' }}>
        <div style={{ width: '100%', maxWidth: 720, display: 'flex', flexDirection: 'column', gap: 14, flex: 1 }}>
          <Skel w="40%" h={28} r={10} />
          <Skel w="92%" />
          <Skel w="85%" />
          <Skel w="60%" />
        </div>
        <Skel w="100%" h={96} r={20} style={{ maxWidth: 720 }} />
      </div>
    </div>
  );
}

const fixed: Record<string, () => ReactNode> = {
  home: HomeSkeleton,
  study: () => (
    <SkelPage>
      <SkelHead />
      <TileGrid n={6} />
      <SkelRowsCard rows={3} />
    </SkelPage>
  ),
  analytics: () => (
    <SkelPage>
      <SkelHead />
      <TileGrid n={4} h={104} />
      <SkelCard style={{ height: 260 }} />
      <SkelRowsCard rows={5} />
    </SkelPage>
  ),
  settings: () => (
    <SkelPage maxWidth={760}>
      <SkelHead />
      <SkelRowsCard rows={3} />
      <SkelRowsCard rows={4} />
      <SkelRowsCard rows={2} />
    </SkelPage>
  ),
  bayanihan: () => <ListPageSkeleton rows={7} />,
  library: SplitSkeleton,
  'practice-subjects': () => <ListPageSkeleton crumb rows={6} />,
  practice: () => <ListPageSkeleton crumb rows={8} />,
  random: SetupSkeleton,
  mock: SetupSkeleton,
  history: SplitSkeleton,
  mistakes: SplitSkeleton,
  bookmarks: SplitSkeleton,
  'mistakes-setup': SetupSkeleton,
  quiz: RunnerSkeleton,
  session: RunnerSkeleton,
  test: RunnerSkeleton,
  flashcards: RunnerSkeleton,
  handouts: () => (
    <SkelPage>
      <SkelHead />
      <TileGrid n={6} h={150} />
    </SkelPage>
  ),
  'handout-notes': () => <ListPageSkeleton crumb rows={6} />,
};

export function PageSkeleton({ page }: { page: string }) {
  if (page === 'tutor') return <TutorSkeleton />;
  const Fixed = fixed[page] ?? GenericSkeleton;
  return <MeasuredSkeleton page={page} fallback={<Fixed />} />;
}

function MeasuredReplay({ layout, onMismatch }: { layout: SkelLayout; onMismatch: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const w = ref.current?.getBoundingClientRect().width ?? layout.w;
    if (Math.abs(w - layout.w) > 2) onMismatch();
    // Checked once, right after the first layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div
      ref={ref}
      className={`${layout.cls} skel-page skel-measured`}
      aria-busy="true"
      style={{ position: 'relative', width: '100%', maxWidth: layout.w, height: layout.h, overflow: 'hidden' }}
    >
      <span className="sr-only" role="status">
        Loading…
      </span>
      {layout.boxes.map(([kind, x, y, w, h, r], i) => {
        if (kind === BoxKind.Text) {
          const bh = Math.max(6, Math.round(0.62 * h));
          return <span key={i} className="skel" style={{ position: 'absolute', left: x, top: y + (h - bh) / 2, width: w, height: bh, borderRadius: 4 }} />;
        }
        if (kind === BoxKind.Control) {
          return <span key={i} className="skel" style={{ position: 'absolute', left: x, top: y, width: w, height: h, borderRadius: r }} />;
        }
        const cls = kind === BoxKind.Card ? 'skel-box-card' : 'skel-box-tint';
        return <span key={i} className={cls} style={{ position: 'absolute', left: x, top: y, width: w, height: h, borderRadius: r }} />;
      })}
    </div>
  );
}

export function MeasuredSkeleton({ page, fallback }: { page: string; fallback: ReactNode }) {
  const [layout] = useState(() => readLayout(page));
  const [useFallback, setUseFallback] = useState(false);
  if (!layout || useFallback) return <>{fallback}</>;
  return <MeasuredReplay layout={layout} onMismatch={() => setUseFallback(true)} />;
}

export function ListSkeleton({ rows = 3, label }: { rows?: number; label: string }) {
  return (
    <div className="list-skel" aria-busy="true">
      <span className="sr-only" role="status">
        {label}…
      </span>
      {Array.from({ length: rows }, (_, i) => {
        const first = i === 0;
        const last = i === rows - 1 && rows > 1;
        return <Skel key={i} h={first ? 22 : 14} w={first ? '60%' : last ? '45%' : '100%'} />;
      })}
    </div>
  );
}
