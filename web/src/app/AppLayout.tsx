// The side bar (brand, navigation, account menu) beside the main area.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { Icon } from '../components/Icon';
import { BrandMark } from '../components/BrandMark';
import { AppLink, useNavigatingTo } from './AppLink';
import { useAccountActions, type User } from '../client/account';
import { avatarLetter, displayName, providerLabel } from './identity';
import { websitePage } from './site';

const nav = [
  { label: 'Home', href: '/', icon: 'home' },
  { label: 'Study', href: '/study', icon: 'study' },
  { label: 'Tutor', href: '/tutor', icon: 'tutor' },
  { label: 'Analytics', href: '/analytics', icon: 'analytics' },
];

const studyAreas = ['/study', '/review', '/handouts', '/library', '/bayanihan'];

export function navCurrent(href: string, path: string): boolean {
  if (href === '/') return path === '/';
  if (href === '/study') return studyAreas.some((p) => path.startsWith(p));
  return path.startsWith(href);
}

function NavItem({ label, href, icon, current }: { label: string; href: string; icon: string; current: boolean }) {
  const pending = useNavigatingTo(href);
  return (
    <li>
      <AppLink href={href} className={current ? 'nav-item current' : 'nav-item'} aria-current={current ? 'page' : undefined}>
        <Icon name={icon} />
        <span>{label}</span>
        {pending ? <span className="nav-pending" aria-hidden="true" /> : null}
      </AppLink>
    </li>
  );
}

function AccountMenu({ user, nameOverride }: { user: User | null; nameOverride: unknown }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const { signOut } = useAccountActions();
  const name = displayName(user, nameOverride);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const close = () => setOpen(false);
  return (
    <div className="account" ref={ref}>
      {open ? (
        <div className="account-menu" role="menu" aria-label="Account">
          <AppLink href="/settings" role="menuitem" className="menu-item" onClick={close}>
            <Icon name="settings" size={18} />
            Settings
          </AppLink>
          <AppLink href="/exams" role="menuitem" className="menu-item" onClick={close}>
            <Icon name="download" size={18} />
            Exams on this computer
          </AppLink>
          <AppLink href="/credits" role="menuitem" className="menu-item" onClick={close}>
            <Icon name="bolt" size={18} />
            AI credits
          </AppLink>
          <a href={websitePage.support} target="_blank" rel="noopener noreferrer" role="menuitem" className="menu-item" onClick={close}>
            <Icon name="help" size={18} />
            Help &amp; support
            <Icon name="external" size={14} className="menu-ext" />
          </a>
          <div className="menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="menu-item danger"
            onClick={() => {
              close();
              void signOut().catch(() => {});
            }}
          >
            <Icon name="signOut" size={18} />
            Sign out
          </button>
        </div>
      ) : null}
      <button type="button" className="account-btn" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="avatar" aria-hidden="true">
          {avatarLetter(name)}
        </span>
        <span className="account-text">
          <span className="account-name">{name}</span>
          <span className="account-provider">{providerLabel(user)}</span>
        </span>
        <Icon name="updown" size={16} className="account-chev" />
      </button>
    </div>
  );
}

export function AppLayout({
  user,
  nameOverride,
  bleed = false,
  announcements,
  children,
}: {
  user: User | null;
  nameOverride: unknown;
  bleed?: boolean;
  announcements?: ReactNode;
  children: ReactNode;
}) {
  const { pathname } = useLocation();
  return (
    <div className="shell">
      <aside className="sidebar">
        <AppLink href="/" className="brand">
          <BrandMark size={36} />
          <span className="brand-name">
            <span className="brand-word">Telv</span>
            <span className="brand-sub">Board review</span>
          </span>
        </AppLink>
        <nav aria-label="Main" className="nav">
          <ul>
            {nav.map((n) => (
              <NavItem key={n.href} {...n} current={navCurrent(n.href, pathname)} />
            ))}
          </ul>
        </nav>
        {user ? announcements : null}
        <div className="sidebar-foot">
          <AccountMenu user={user} nameOverride={nameOverride} />
        </div>
      </aside>
      <main className={bleed ? 'main main-bleed' : 'main'}>{children}</main>
    </div>
  );
}
