// The side bar (brand, navigation, account menu) beside the main area.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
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

// A menu button: opening moves focus into the menu; arrows, Home and End move between the items;
// Tab, Escape, a click outside and any item close it, and focus goes back to the button except when
// Tab or a click took it elsewhere.
function AccountMenu({ user, nameOverride }: { user: User | null; nameOverride: unknown }) {
  const [open, setOpen] = useState<false | 'first' | 'last'>(false);
  const ref = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const { signOut } = useAccountActions();
  const name = displayName(user, nameOverride);

  const items = () => Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const list = items();
    list[open === 'last' ? list.length - 1 : 0]?.focus();
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const inside = ref.current?.contains(document.activeElement) ?? false;
      setOpen(false);
      if (inside) buttonRef.current?.focus();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const onMenuKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Tab') {
      setOpen(false);
      return;
    }
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const to: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: list.length - 1 };
    if (!(e.key in to)) return;
    e.preventDefault();
    list[(to[e.key] + list.length) % list.length]?.focus();
  };

  const onButtonKey = (e: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    setOpen(e.key === 'ArrowUp' ? 'last' : 'first');
  };

  const picked = () => close(true);
  return (
    <div className="account" ref={ref}>
      {open ? (
        <div className="account-menu" role="menu" aria-label="Account" ref={menuRef} onKeyDown={onMenuKey}>
          <AppLink href="/settings" role="menuitem" tabIndex={-1} className="menu-item" onClick={picked}>
            <Icon name="settings" size={18} />
            Settings
          </AppLink>
          <AppLink href="/exams" role="menuitem" tabIndex={-1} className="menu-item" onClick={picked}>
            <Icon name="download" size={18} />
            Exams on this computer
          </AppLink>
          <AppLink href="/credits" role="menuitem" tabIndex={-1} className="menu-item" onClick={picked}>
            <Icon name="bolt" size={18} />
            AI credits
          </AppLink>
          <a href={websitePage.support} target="_blank" rel="noopener noreferrer" role="menuitem" tabIndex={-1} className="menu-item" onClick={picked}>
            <Icon name="help" size={18} />
            Help &amp; support
            <Icon name="external" size={14} className="menu-ext" />
          </a>
          <div className="menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="menu-item danger"
            onClick={() => {
              picked();
              void signOut().catch(() => {});
            }}
          >
            <Icon name="signOut" size={18} />
            Sign out
          </button>
        </div>
      ) : null}
      <button
        type="button"
        ref={buttonRef}
        className="account-btn"
        aria-haspopup="menu"
        aria-expanded={open !== false}
        onClick={() => setOpen((o) => (o ? false : 'first'))}
        onKeyDown={onButtonKey}
      >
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
  const mainRef = useRef<HTMLElement>(null);
  return (
    <div className="shell">
      <a
        href="#main"
        className="skip-link"
        onClick={(e) => {
          e.preventDefault();
          mainRef.current?.focus();
        }}
      >
        Skip to main content
      </a>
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
      <main id="main" ref={mainRef} tabIndex={-1} className={bleed ? 'main main-bleed' : 'main'}>{children}</main>
    </div>
  );
}
