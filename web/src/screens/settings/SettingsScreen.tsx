// "/settings": the account (name, sign-out, deletion), the appearance (theme, text size), the user's
// data (backups, progress reset) and the about page.
import { useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink, ExternalLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { avatarLetter, displayName } from '../../app/identity';
import { websitePage } from '../../app/site';
import { themeOf, textScaleOf } from '../../app/AccountGate';
import { BrandMark } from '../../components/BrandMark';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useAccountActions, useAccountStatus, type User } from '../../client/account';
import { saveErrorMessage, useLocalQuery, writeLocal } from '../../client/local';
import { pageNavigation } from '../../client/navigation';
import { refreshAll, useSettingsSave } from '../../client/refresh';
import { appVersion, inShell } from '../../client/shell';
import { obj } from '../../components/study/format';

export const sections = [
  { id: 'account', label: 'Account', icon: 'account' },
  { id: 'appearance', label: 'Appearance', icon: 'appearance' },
  { id: 'data', label: 'Data', icon: 'data' },
  { id: 'about', label: 'About & legal', icon: 'about' },
] as const;

export type SectionId = (typeof sections)[number]['id'];

export function sectionOf(param: string | null): SectionId {
  return sections.find((s) => s.id === param)?.id ?? 'account';
}

export const TEXT_SCALE_MIN = 0.85;
export const TEXT_SCALE_MAX = 1.4;
export const TEXT_SCALE_SAVE_MS = 500;

// A slider value on the 0.05 grid, within the range.
export function roundScale(v: number): number {
  const r = Math.round(v / 0.05) * 0.05;
  return Number(Math.min(TEXT_SCALE_MAX, Math.max(TEXT_SCALE_MIN, r)).toFixed(2));
}

type Settings = Record<string, unknown>;

function storedOverride(settings: Settings): string {
  const o = settings.displayNameOverride;
  return typeof o === 'string' ? o.trim() : '';
}

function isAppleRelay(email: string): boolean {
  return /@privaterelay\.appleid\.com$/i.test(email.trim());
}

function signedInWith(user: User | null): string {
  if (user?.provider === 'apple') return 'Signed in with Apple';
  if (user?.provider === 'google') return 'Signed in with Google';
  return 'Signed in';
}

function providerOf(user: User | null): 'apple' | 'google' | undefined {
  return user?.provider === 'apple' || user?.provider === 'google' ? user.provider : undefined;
}

function ReauthDialog({ user, onClose }: { user: User | null; onClose: () => void }) {
  const { reauth } = useAccountActions();
  return (
    <ConfirmDialog
      title="Sign in again"
      message="For your safety, this needs a fresh sign-in. Your browser opens to sign in with this account; then come back here and confirm once more."
      confirmLabel="Sign in again"
      onConfirm={() => {
        onClose();
        void reauth(providerOf(user)).catch(() => {});
      }}
      onClose={onClose}
    />
  );
}

function AccountSection({ settings, user, onReauth }: { settings: Settings; user: User | null; onReauth: () => void }) {
  const stored = storedOverride(settings);
  const [name, setName] = useState(stored);
  const { save, saving } = useSettingsSave();
  const { signOut } = useAccountActions();
  const toast = useToast();
  const [deleting, setDeleting] = useState<'ask' | 'busy' | null>(null);
  const shown = displayName(user, settings.displayNameOverride);
  const email = typeof user?.email === 'string' ? user.email : '';

  const saveName = () => {
    const t = name.trim();
    void save({ fields: { displayNameOverride: t === '' ? null : t } }, 'Name saved.').then((ok) => {
      if (ok) setName(t);
    });
  };

  const deleteAccount = async () => {
    setDeleting('busy');
    const r = await writeLocal('/api/telv/delete-account', { confirm: 'confirm' });
    if (r.ok) {
      pageNavigation.load('/');
      return;
    }
    setDeleting('ask');
    if (r.error === 'reauth_required') {
      setDeleting(null);
      onReauth();
    } else if (r.error === 'failed') {
      toast.show("Couldn't delete your account. Please try again.", 'bad');
    } else if (r.error !== 'signed_out') {
      toast.show(saveErrorMessage(r.error), 'bad');
    }
  };

  return (
    <>
      <section className="card settings-card">
        <h2 className="kicker">Account</h2>
        <div className="settings-who">
          <span className="avatar settings-avatar" aria-hidden="true">
            {avatarLetter(shown)}
          </span>
          <div className="settings-who-text">
            <span className="settings-name">{shown}</span>
            <span className="help">
              {isAppleRelay(email) ? 'Email hidden by Apple' : email}
              {' · '}
              Your photo stays on your phone.
            </span>
          </div>
        </div>
        <form
          className="settings-field"
          onSubmit={(e) => {
            e.preventDefault();
            if (!saving && name.trim() !== stored) saveName();
          }}
        >
          <label className="label" htmlFor="settings-name">
            Display name
          </label>
          <p className="help">How Velmira and the app greet you.</p>
          <div className="settings-inline">
            <input
              id="settings-name"
              className="text-field"
              maxLength={32}
              placeholder={user?.name?.trim() ? user.name.trim() : 'Your name'}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <button type="submit" className="btn" disabled={saving || name.trim() === stored}>
              Save
            </button>
          </div>
        </form>
        <div className="settings-row">
          <span>{signedInWith(user)}</span>
          <button type="button" className="btn-ghost" onClick={() => void signOut().catch(() => {})}>
            Sign out
          </button>
        </div>
      </section>

      <section className="card settings-card danger-zone">
        <h2 className="kicker">Delete account</h2>
        <p className="help">
          Your account, progress, history and tutor chats are deleted for good — on our servers, in the synced copy and on this computer.
        </p>
        <div>
          <button type="button" className="btn danger" onClick={() => setDeleting('ask')}>
            Delete account
          </button>
        </div>
      </section>
      {deleting ? (
        <ConfirmDialog
          title="Delete your account?"
          message="Your account, progress, history and tutor chats are deleted for good on our servers, in the synced copy and on this computer. This cannot be undone."
          detail={'Type "confirm" to enable the Delete account button.'}
          typedWord="confirm"
          confirmLabel="Delete account"
          danger
          busy={deleting === 'busy'}
          onConfirm={() => void deleteAccount()}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </>
  );
}

const swatches = {
  dark: { bg: '#121316', ink: '#ECEEF1', accent: '#D77A72' },
  light: { bg: '#F4EFE6', ink: '#1F1A14', accent: '#7A2E2A' },
};

function Swatch({ theme }: { theme: 'dark' | 'light' }) {
  const c = swatches[theme];
  return (
    <span className="swatch" style={{ background: c.bg }} aria-hidden="true">
      <span className="swatch-bar" style={{ background: c.ink }} />
      <span className="swatch-bar short" style={{ background: c.ink }} />
      <span className="swatch-dot" style={{ background: c.accent }} />
    </span>
  );
}

function AppearanceSection({ settings }: { settings: Settings }) {
  const theme = themeOf(settings);
  const storedScale = textScaleOf(settings);
  const { save, saving } = useSettingsSave();
  const scaleSave = useSettingsSave();
  const [picked, setPicked] = useState<'dark' | 'light' | null>(null);
  const [scale, setScale] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      // Leaving the screen drops a save still waiting.
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const shownTheme = saving && picked ? picked : theme;
  const shownScale = scale ?? storedScale;

  const pickTheme = (t: 'dark' | 'light') => {
    if (saving || t === theme) return;
    setPicked(t);
    void save({ fields: { theme: t } });
  };
  const moveScale = (raw: number) => {
    const v = roundScale(raw);
    setScale(v);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void scaleSave.save({ fields: { textScale: v } });
    }, TEXT_SCALE_SAVE_MS);
  };

  return (
    <section className="card settings-card">
      <h2 className="kicker">Appearance</h2>
      <div className="settings-field">
        <span className="label" id="theme-label">
          Theme
        </span>
        <div className="theme-options" role="radiogroup" aria-labelledby="theme-label">
          {(['dark', 'light'] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="radio"
              aria-checked={shownTheme === t}
              className={shownTheme === t ? 'theme-option on' : 'theme-option'}
              disabled={saving}
              onClick={() => pickTheme(t)}
            >
              <Swatch theme={t} />
              <span>{t === 'dark' ? 'Dark' : 'Light'}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="settings-field">
        <label className="label" htmlFor="text-size">
          Text size
        </label>
        <div className="scale-row">
          <span className="help">Smaller</span>
          <input
            id="text-size"
            type="range"
            min={TEXT_SCALE_MIN}
            max={TEXT_SCALE_MAX}
            step={0.05}
            value={shownScale}
            onChange={(e) => moveScale(Number(e.target.value))}
          />
          <span className="help">Larger</span>
          <span className="mono scale-value">{shownScale.toFixed(2)}x</span>
        </div>
        <div className="scale-preview">
          <p className="serif" style={{ fontSize: `${20 * shownScale}px` }}>
            For taxable year 2026, the maximum annual uniform and clothing allowance that an employer may grant as a nontaxable de minimis benefit is:
          </p>
          <p className="help">Question and explanation text uses this size.</p>
        </div>
      </div>
    </section>
  );
}

function DataSection({ onReauth }: { onReauth: () => void }) {
  const [state, setState] = useState<'ask' | 'busy' | null>(null);
  const toast = useToast();
  const qc = useQueryClient();
  const reset = async () => {
    setState('busy');
    const r = await writeLocal('/api/telv/settings', { reset_progress: true });
    if (r.ok) {
      setState(null);
      toast.show('Progress reset.', 'ok');
      await refreshAll(qc);
      return;
    }
    setState('ask');
    if (r.error === 'reauth_required') {
      setState(null);
      onReauth();
    } else if (r.error !== 'signed_out') {
      toast.show(saveErrorMessage(r.error), 'bad');
    }
  };
  return (
    <>
      <section className="card settings-card">
        <h2 className="kicker">Backups</h2>
        <p>
          Encrypted .telvbackup files and iCloud / Google Drive backups live in the mobile app (Profile › Data). With sync on, a restore there merges in — it never rolls back newer synced progress.
        </p>
      </section>
      <section className="card settings-card danger-zone">
        <h2 className="kicker">Reset progress</h2>
        <p className="help">Deletes every quiz and mock session, your daily activity history and your streak, on every synced device. Bookmarks and content stay.</p>
        <div>
          <button type="button" className="btn danger" onClick={() => setState('ask')}>
            Reset progress
          </button>
        </div>
      </section>
      {state ? (
        <ConfirmDialog
          title="Reset all progress?"
          message="This deletes every quiz / mock session, your daily activity history, and your streak — on this computer and on every synced phone. Bookmarks and content stay. This cannot be undone."
          confirmLabel="Reset"
          danger
          busy={state === 'busy'}
          onConfirm={() => void reset()}
          onClose={() => setState(null)}
        />
      ) : null}
    </>
  );
}

function useVersion(): string | null {
  const [v, setV] = useState<string | null>(null);
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    appVersion().then(
      (x) => {
        if (live && typeof x === 'string' && x !== '') setV(x);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return v;
}

const points = [
  { title: 'Built for the board, not for a classroom', line: 'Every question, handout and drill is shaped by the exam you will sit.' },
  { title: 'Yours offline', line: 'Study on a plane, in a dorm or through a brown-out; your progress syncs when you are back.' },
  { title: 'A tutor that knows the question', line: 'Velmira sees what you picked and why the key is right, so the help starts where you are.' },
  { title: 'Quiet by design', line: 'No feeds, no noise. One plan for today and the long road to exam day.' },
];

function AboutSection() {
  const version = useVersion();
  return (
    <>
      <section className="card settings-card about-card">
        <h2 className="kicker rise">About the app</h2>
        <div className="about-brand rise rise-1">
          <BrandMark size={52} />
          <div>
            <div className="about-word">Telv</div>
            <p className="help">A quiet study companion for board-exam months.</p>
          </div>
        </div>
        <p className="about-build mono rise rise-2">
          Desktop app{version ? `   ·   Version ${version}` : ''}
        </p>
        <div className="about-block rise rise-3">
          <h3 className="kicker">The story</h3>
          <p className="about-story">
            Telv began with reviewees who studied on cracked phones between shifts and commutes. We wanted the months before the board exam to feel calmer: one place for practice, handouts and a patient tutor, on every device you own.
          </p>
        </div>
        <div className="about-block rise rise-4">
          <h3 className="kicker">What makes it different</h3>
          <ol className="about-points">
            {points.map((p, i) => (
              <li key={p.title}>
                <span className="mono about-n">{String(i + 1).padStart(2, '0')}</span>
                <span>
                  <span className="about-point-title">{p.title}</span>
                  <span className="help">{p.line}</span>
                </span>
              </li>
            ))}
          </ol>
        </div>
        <p className="help about-colophon rise rise-5">Set in Newsreader, Inter and JetBrains Mono. Made in the Philippines for every board-exam hopeful.</p>
      </section>
      <section className="card settings-card">
        <h2 className="kicker">Support and legal</h2>
        <ul className="legal-links">
          <li>
            <ExternalLink href={websitePage.support}>
              Help / FAQ <Icon name="external" size={14} />
            </ExternalLink>
          </li>
          <li>
            <ExternalLink href={websitePage.privacy}>
              Privacy policy <Icon name="external" size={14} />
            </ExternalLink>
          </li>
          <li>
            <ExternalLink href={websitePage.terms}>
              Terms of service <Icon name="external" size={14} />
            </ExternalLink>
          </li>
        </ul>
      </section>
    </>
  );
}

export function SettingsScreen() {
  const [params] = useSearchParams();
  const section = sectionOf(params.get('section'));
  const query = useLocalQuery<{ settings?: unknown }>('local/settings');
  const user = useAccountStatus().data?.user ?? null;
  const [reauth, setReauth] = useState(false);

  if (query.isPending) return <PageSkeleton page="settings" />;
  if (query.isError && !query.data) return <LoadFailure retry={() => void query.refetch()} />;
  const settings = obj(query.data?.settings);

  return (
    <div className="page settings" data-skel-page="settings">
      <header className="settings-head">
        <h1 className="page-title">Settings</h1>
        <p className="lede">Your account, how the app looks, and your data.</p>
      </header>
      <div className="settings-layout">
        <nav className="settings-nav" aria-label="Settings sections">
          <ul>
            {sections.map((s) => (
              <li key={s.id}>
                <AppLink
                  href={s.id === 'account' ? '/settings' : `/settings?section=${s.id}`}
                  className={s.id === section ? 'settings-nav-item current' : 'settings-nav-item'}
                  aria-current={s.id === section ? 'page' : undefined}
                >
                  <Icon name={s.icon} size={18} />
                  {s.label}
                </AppLink>
              </li>
            ))}
          </ul>
        </nav>
        <div className="settings-body">
          {section === 'account' ? <AccountSection key={storedOverride(settings)} settings={settings} user={user} onReauth={() => setReauth(true)} /> : null}
          {section === 'appearance' ? <AppearanceSection settings={settings} /> : null}
          {section === 'data' ? <DataSection onReauth={() => setReauth(true)} /> : null}
          {section === 'about' ? <AboutSection /> : null}
        </div>
      </div>
      {reauth ? <ReauthDialog user={user} onClose={() => setReauth(false)} /> : null}
    </div>
  );
}
