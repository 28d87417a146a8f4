// The icon set: 24 × 24 line drawings in the current text colour, hidden from screen readers.

const paths: Record<string, string[]> = {
  // navigation
  home: ['M4 10.5 12 4l8 6.5', 'M6 9v10.5h4.5V15h3v4.5H18V9'],
  study: ['M4 5.5c2.8-.9 5.5-.6 8 1.2 2.5-1.8 5.2-2.1 8-1.2v13c-2.8-.9-5.5-.6-8 1.2-2.5-1.8-5.2-2.1-8-1.2z', 'M12 6.7v13'],
  tutor: ['M5 17.5V7a2.5 2.5 0 0 1 2.5-2.5h9A2.5 2.5 0 0 1 19 7v6.5a2.5 2.5 0 0 1-2.5 2.5H9z', 'M9 9.5h6', 'M9 12.5h3.5'],
  analytics: ['M4.5 19.5h15', 'M7 16v-4', 'M11 16V8', 'M15 16v-6', 'M19 16V5.5'],
  settings: ['M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z', 'M12 3.5v2.2M12 18.3v2.2M3.5 12h2.2M18.3 12h2.2M6 6l1.6 1.6M16.4 16.4 18 18M6 18l1.6-1.6M16.4 7.6 18 6'],
  help: ['M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z', 'M9.6 9.4a2.5 2.5 0 0 1 4.8 1c0 1.7-2.4 2.2-2.4 3.6', 'M12 17h.01'],
  signOut: ['M14 4.5H7A2.5 2.5 0 0 0 4.5 7v10A2.5 2.5 0 0 0 7 19.5h7', 'M11 12h9', 'M16.5 8.5 20 12l-3.5 3.5'],
  bolt: ['M13 3.5 5.5 13.5H12l-1 7 7.5-10H12z'],
  updown: ['M8 9.5 12 5.5l4 4', 'M8 14.5l4 4 4-4'],
  chevron: ['M9.5 6 15.5 12l-6 6'],
  back: ['M14.5 6 8.5 12l6 6'],
  up: ['M6 14.5 12 8.5l6 6'],
  more: ['M6 12h.01M12 12h.01M18 12h.01'],
  route: ['M6 19.5a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM18 8.5a2 2 0 1 0 0-4 2 2 0 0 0 0 4z', 'M8 17.5h7.5a3 3 0 0 0 0-6h-7a3 3 0 0 1 0-6H16'],
  // settings sections
  account: ['M12 12a3.8 3.8 0 1 0 0-7.6 3.8 3.8 0 0 0 0 7.6z', 'M4.5 20c1.2-3.4 4-5 7.5-5s6.3 1.6 7.5 5'],
  appearance: ['M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z', 'M12 3.5v17'],
  data: ['M5 6.5c0-1.4 3.1-2.5 7-2.5s7 1.1 7 2.5-3.1 2.5-7 2.5-7-1.1-7-2.5z', 'M5 6.5v11c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5v-11', 'M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5'],
  about: ['M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z', 'M12 11v5.5', 'M12 7.8h.01'],
  phone: ['M8.5 3.5h7A1.5 1.5 0 0 1 17 5v14a1.5 1.5 0 0 1-1.5 1.5h-7A1.5 1.5 0 0 1 7 19V5a1.5 1.5 0 0 1 1.5-1.5z', 'M11 17.5h2'],
  laptop: ['M5.5 6.5A1.5 1.5 0 0 1 7 5h10a1.5 1.5 0 0 1 1.5 1.5V15h-13z', 'M3.5 18.5h17'],
  browser: ['M4.5 6.5A1.5 1.5 0 0 1 6 5h12a1.5 1.5 0 0 1 1.5 1.5v11A1.5 1.5 0 0 1 18 19H6a1.5 1.5 0 0 1-1.5-1.5z', 'M4.5 9h15', 'M7 7h.01M9.5 7h.01'],
  cloud: ['M7.5 18.5a4 4 0 0 1-.6-7.95 5.5 5.5 0 0 1 10.6-1.3A4.25 4.25 0 0 1 17 18.5z'],
  lock: ['M6.5 11h11v8.5h-11z', 'M8.5 11V8a3.5 3.5 0 0 1 7 0v3'],
  // actions
  close: ['M6.5 6.5l11 11M17.5 6.5l-11 11'],
  external: ['M13.5 5.5h5v5', 'M18.5 5.5 11 13', 'M16.5 14v4.5h-11v-11H10'],
  flag: ['M6 20.5v-16', 'M6 5h10.5l-2 3.5 2 3.5H6'],
  bookmark: ['M7 4.5h10v15.5l-5-3.5-5 3.5z'],
  report: ['M12 4 20.5 19h-17z', 'M12 10v4', 'M12 16.5h.01'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  plus: ['M12 5.5v13M5.5 12h13'],
  search: ['M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13z', 'M15.5 15.5 20 20'],
  edit: ['M14.5 5.5l4 4L9 19H5v-4z', 'M12.5 7.5l4 4'],
  trash: ['M5 7h14', 'M9.5 7V5h5v2', 'M7 7l1 12.5h8L17 7', 'M10.5 10.5v6M13.5 10.5v6'],
  move: ['M4.5 7.5A1.5 1.5 0 0 1 6 6h4l2 2h6a1.5 1.5 0 0 1 1.5 1.5v8A1.5 1.5 0 0 1 18 19H6a1.5 1.5 0 0 1-1.5-1.5z', 'M10 13.5h5', 'M13 11l2.5 2.5L13 16'],
  share: ['M12 15V4.5', 'M8 8.5l4-4 4 4', 'M6.5 12v7h11v-7'],
  download: ['M12 4.5V15', 'M8 11l4 4 4-4', 'M5.5 19.5h13'],
  image: ['M5 5.5h14v13H5z', 'M5 15.5l4-4 3.5 3.5 2.5-2.5 4 4', 'M15 9.5h.01'],
  flip: ['M5 9h12.5l-3-3', 'M19 15H6.5l3 3'],
  fullscreen: ['M4.5 9V4.5H9', 'M15 4.5h4.5V9', 'M19.5 15v4.5H15', 'M9 19.5H4.5V15'],
  star: ['M12 4l2.5 5.1 5.6.8-4 4 .9 5.6L12 16.8l-5 2.7.9-5.6-4-4 5.6-.8z'],
  shuffle: ['M4.5 7.5h3c4 0 5 9 9 9h3', 'M4.5 16.5h3c1.3 0 2.3-.9 3.1-2.1', 'M13.4 9.6c.8-1.2 1.8-2.1 3.1-2.1h3', 'M17.5 5l2.5 2.5-2.5 2.5', 'M17.5 14l2.5 2.5-2.5 2.5'],
  // study
  timer: ['M12 20.5a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M12 10v3.5l2 1.5', 'M10 3.5h4'],
  history: ['M4.5 12a7.5 7.5 0 1 0 2.2-5.3', 'M4.5 4.5v3.5H8', 'M12 8.5V12l2.5 1.5'],
  mistake: ['M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z', 'M9 9l6 6M15 9l-6 6'],
  handout: ['M7 3.5h7l4 4V20.5H7z', 'M14 3.5v4h4', 'M9.5 12h6M9.5 15.5h6'],
  cards: ['M8 6.5h10.5v12H8z', 'M5.5 16V4.5H16'],
  folder: ['M4.5 7A1.5 1.5 0 0 1 6 5.5h4l2 2h6A1.5 1.5 0 0 1 19.5 9v8.5A1.5 1.5 0 0 1 18 19H6a1.5 1.5 0 0 1-1.5-1.5z'],
  test: ['M8 4.5h8', 'M6 6.5h12v14H6z', 'M9 11l1.5 1.5L13 10', 'M9 16h6'],
  community: ['M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M3.5 19c.8-3 2.9-4.5 5.5-4.5s4.7 1.5 5.5 4.5', 'M16 11a2.5 2.5 0 1 0 0-5', 'M17 14.5c1.8.4 3 1.8 3.5 4.5'],
  bell: ['M6.5 16.5V11a5.5 5.5 0 0 1 11 0v5.5l1.5 1.5H5z', 'M10 20.5h4'],
  // narration
  listen: ['M4.5 14v-2a7.5 7.5 0 0 1 15 0v2', 'M4.5 14h3v5.5h-3zM16.5 14h3v5.5h-3z'],
  play: ['M8 5.5v13l10-6.5z'],
  pause: ['M8 5.5h2.5v13H8zM13.5 5.5H16v13h-2.5z'],
  replay: ['M5.5 12a6.5 6.5 0 1 0 2-4.7', 'M5.5 4.5V8H9', 'M11 10.5v3.5l2.5-1.75z'],
  forward: ['M18.5 12a6.5 6.5 0 1 1-2-4.7', 'M18.5 4.5V8H15', 'M11 10.5v3.5l2.5-1.75z'],
};

export type IconName = keyof typeof paths;
export const iconNames = Object.keys(paths);

export interface IconProps {
  name: string;
  size?: number;
  className?: string;
  fill?: boolean;
}

// One line drawing of the set's style from its path data.
export function LineIcon({ d, size = 20, className, fill = false }: { d: readonly string[]; size?: number; className?: string; fill?: boolean }) {
  return (
    <svg
      className={className ? `icon ${className}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      focusable="false"
      fill={fill ? 'currentColor' : 'none'}
      stroke={fill ? 'none' : 'currentColor'}
      strokeWidth={fill ? undefined : 1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {d.map((p, i) => (
        <path key={i} d={p} />
      ))}
    </svg>
  );
}

export function Icon({ name, size = 20, className, fill = false }: IconProps) {
  return <LineIcon d={paths[name] ?? []} size={size} className={className} fill={fill} />;
}
