// The tutor's own drawings (mode icons, the moon, composer tools), in the shared icon's style; names
// the shared set has fall through to it.
import { Icon, LineIcon } from '../../components/Icon';

const paths: Record<string, string[]> = {
  auto_awesome: ['M10 4.5l1.6 4.4 4.4 1.6-4.4 1.6L10 16.5l-1.6-4.4L4 10.5l4.4-1.6z', 'M17.5 13.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z'],
  track_changes: ['M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z', 'M12 16.5a4.5 4.5 0 1 0 0-9 4.5 4.5 0 0 0 0 9z', 'M12 12.5a.5.5 0 1 0 0-1', 'M12 12l6-6'],
  school: ['M3.5 9.5 12 5l8.5 4.5L12 14z', 'M7 11.5v4c1.4 1.3 3 2 5 2s3.6-.7 5-2v-4', 'M20.5 9.5v5'],
  quiz: ['M6 4.5h12v15H6z', 'M9.5 9.5a2.5 2.5 0 0 1 5 .3c0 1.5-2.5 1.7-2.5 3.2', 'M12 16h.01'],
  chat: ['M5 17.5V7a2.5 2.5 0 0 1 2.5-2.5h9A2.5 2.5 0 0 1 19 7v6.5a2.5 2.5 0 0 1-2.5 2.5H9z'],
  moon: ['M18.5 14.5A7 7 0 0 1 9.5 5.5a7 7 0 1 0 9 9z'],
  attach: ['M16.5 11.5l-5.3 5.3a3.5 3.5 0 0 1-5-5l6.4-6.4a2.3 2.3 0 0 1 3.3 3.3l-6.3 6.3a1.2 1.2 0 0 1-1.7-1.7l5.6-5.6'],
  send: ['M12 19V5.5', 'M6.5 11 12 5.5l5.5 5.5'],
  stop: ['M7.5 7.5h9v9h-9z'],
  pdf: ['M7 3.5h7l4 4V20.5H7z', 'M14 3.5v4h4'],
  sidebar: ['M4.5 5.5h15v13h-15z', 'M9.5 5.5v13'],
  copy: ['M9 9h10v10.5H9z', 'M15 9V4.5H5V15h4'],
  tick: ['M5 12.5l4.5 4.5L19 7.5'],
};

const modeTokens = new Set(['auto_awesome', 'route', 'track_changes', 'school', 'quiz', 'cards']);

export function TutorIcon({ name, size = 20, className, fill = false }: { name: string; size?: number; className?: string; fill?: boolean }) {
  const d = paths[name];
  if (!d) return <Icon name={name} size={size} className={className} fill={fill} />;
  return <LineIcon d={d} size={size} className={className} fill={fill} />;
}

// A mode's icon: one of the known tokens, else a speech bubble.
export function ModeIcon({ token, size = 18 }: { token: string; size?: number }) {
  return <TutorIcon name={modeTokens.has(token) ? token : 'chat'} size={size} />;
}

export function Moon({ size = 20, className }: { size?: number; className?: string }) {
  return <TutorIcon name="moon" size={size} fill className={className ? `moon ${className}` : 'moon'} />;
}
