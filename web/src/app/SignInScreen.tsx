// Signed out: the intro slides until they were seen once, then the sign-in screen.
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import { StorageKeys, storageSet } from '../client/storage';
import { useAccountActions } from '../client/account';
import { FocusPage, Brand } from './FocusPage';
import { NoticeSlip, type SlipTone } from './NoticeSlip';
import { ExternalLink } from './AppLink';
import { websitePage } from './site';

// A storage that cannot be read counts as seen.
function introSeen(): boolean {
  try {
    return window.localStorage.getItem(StorageKeys.intro) === '1';
  } catch {
    return true;
  }
}

export function SignedOutScreens({ reason }: { reason?: string }) {
  const [intro, setIntro] = useState(() => !introSeen());
  if (intro) {
    return (
      <IntroSlides
        onDone={() => {
          storageSet(StorageKeys.intro, '1');
          setIntro(false);
        }}
      />
    );
  }
  // A new reason is a new notice.
  return <SignInScreen key={reason ?? ''} reason={reason} />;
}

const reasons: Record<string, { tone: SlipTone; title: string; body: string }> = {
  oauth: { tone: 'bad', title: "Sign-in didn't finish", body: 'Try again with Apple or Google.' },
  start: { tone: 'bad', title: "Couldn't start sign-in", body: 'Check your connection, then try again.' },
  session: { tone: 'info', title: 'Your session ended', body: 'Sign in again to pick up where you left off.' },
  cancelled: { tone: 'info', title: 'Sign-in cancelled', body: "Choose Apple or Google whenever you're ready." },
  signed_out: { tone: 'done', title: 'Signed out', body: "Sign in again whenever you're ready." },
};

function AppleLogo() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="currentColor">
      <path d="M16.4 12.6c0-2.3 1.9-3.4 2-3.5-1.1-1.6-2.8-1.8-3.4-1.8-1.4-.1-2.8.9-3.5.9-.7 0-1.8-.8-3-.8-1.6 0-3 .9-3.8 2.3-1.6 2.8-.4 7 1.2 9.3.8 1.1 1.7 2.4 2.9 2.3 1.2 0 1.6-.7 3-.7s1.8.7 3 .7c1.3 0 2.1-1.1 2.8-2.3.9-1.3 1.3-2.6 1.3-2.6s-2.5-1-2.5-3.8zM14.1 5.8c.6-.8 1.1-1.8 1-2.8-.9 0-2 .6-2.7 1.4-.6.7-1.1 1.7-1 2.7 1 .1 2-.5 2.7-1.3z" />
    </svg>
  );
}

function GoogleLogo() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path fill="#4285F4" d="M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z" />
      <path fill="#34A853" d="M12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z" />
      <path fill="#FBBC05" d="M6.4 14c-.2-.6-.3-1.3-.3-2s.1-1.4.3-2V7.4H3.1a10 10 0 0 0 0 9.2z" />
      <path fill="#EA4335" d="M12 5.9c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.4L6.4 10c.8-2.4 3-4.1 5.6-4.1z" />
    </svg>
  );
}

function ProviderButton({ logo, title, detail, onClick }: { logo: ReactNode; title: string; detail: string; onClick: () => void }) {
  return (
    <button type="button" className="provider-btn" onClick={onClick}>
      <span className="provider-logo">{logo}</span>
      <span className="provider-text">
        <span className="provider-title">{title}</span>
        <span className="provider-detail">{detail}</span>
      </span>
      <span className="provider-arrow" aria-hidden="true">
        →
      </span>
    </button>
  );
}

export function SignInScreen({ reason }: { reason?: string }) {
  const { signIn } = useAccountActions();
  const [slip, setSlip] = useState(() => (reason && reasons[reason] ? reasons[reason] : null));
  const aside = (
    <div className="signin-panel">
      <div className="signin-ornament" aria-hidden="true">
        <span />
        <b>✦</b>
        <span />
      </div>
      <ProviderButton
        logo={<AppleLogo />}
        title="Continue with Apple"
        detail="Use the Apple ID you sign in to the app with"
        onClick={() => void signIn('apple').catch(() => {})}
      />
      <ProviderButton
        logo={<GoogleLogo />}
        title="Continue with Google"
        detail="Use your existing Google account"
        onClick={() => void signIn('google').catch(() => {})}
      />
      <nav className="legal" aria-label="Legal">
        <ExternalLink href={websitePage.terms}>TERMS</ExternalLink>
        <ExternalLink href={websitePage.privacy}>PRIVACY</ExternalLink>
        <ExternalLink href={websitePage.support}>HELP</ExternalLink>
      </nav>
    </div>
  );
  return (
    <FocusPage
      className="signin"
      title={
        <>
          Begin your
          <br />
        </>
      }
      emphasis="quiet study."
      lede="Sign in with the account you use in the TELV app."
      aside={aside}
      above={
        slip ? (
          <div className="slip-host">
            <NoticeSlip tone={slip.tone} title={slip.title} body={slip.body} onDismiss={() => setSlip(null)} />
          </div>
        ) : null
      }
    />
  );
}

interface Slide {
  kicker: string;
  title: ReactNode;
  body: string;
  accent: boolean;
  art: ReactNode;
}

function ArtSummit() {
  return (
    <svg viewBox="0 0 240 160" className="intro-art" aria-hidden="true" focusable="false">
      <circle cx="176" cy="44" r="18" fill="var(--gold)" opacity="0.85" />
      <path d="M10 140 78 52l30 40 36-58 86 106z" fill="var(--accent-soft)" />
      <path d="M144 34l86 106h-40l-62-80z" fill="var(--accent)" opacity="0.55" />
      <path d="M78 52l30 40-14 20-34-34z" fill="var(--accent)" opacity="0.35" />
      <path d="M4 142h232" stroke="var(--ink3)" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function ArtCalendar() {
  const cells = Array.from({ length: 28 }, (_, i) => i);
  return (
    <svg viewBox="0 0 240 160" className="intro-art" aria-hidden="true" focusable="false">
      {cells.map((i) => {
        const x = 26 + (i % 7) * 28;
        const y = 20 + Math.floor(i / 7) * 32;
        const lvl = (i * 7) % 5;
        const fill = lvl === 0 ? 'var(--rule)' : lvl < 2 ? 'var(--hm1)' : lvl < 4 ? 'var(--hm2)' : 'var(--hm3)';
        return <rect key={i} x={x} y={y} width="22" height="24" rx="6" fill={fill} />;
      })}
    </svg>
  );
}

function ArtDevices() {
  return (
    <svg viewBox="0 0 240 160" className="intro-art" aria-hidden="true" focusable="false" fill="none" strokeLinecap="round" strokeLinejoin="round">
      <rect x="28" y="26" width="132" height="86" rx="10" stroke="var(--ink2)" strokeWidth="3" />
      <path d="M14 128h160" stroke="var(--ink2)" strokeWidth="3" />
      <rect x="176" y="52" width="46" height="82" rx="10" stroke="var(--accent)" strokeWidth="3" />
      <path d="M52 62h60M52 80h84M52 98h40" stroke="var(--ink3)" strokeWidth="3" />
      <path d="M188 76h22M188 92h16" stroke="var(--accent)" strokeWidth="3" />
      <path d="M142 142c14 6 30 4 42-6" stroke="var(--gold)" strokeWidth="2.5" strokeDasharray="4 6" />
    </svg>
  );
}

const slides: Slide[] = [
  {
    kicker: 'TELV',
    title: (
      <>
        Pass with <em>quiet</em> confidence.
      </>
    ),
    body: 'A study companion built for the months — and the morning — of your board exam.',
    accent: true,
    art: <ArtSummit />,
  },
  {
    kicker: 'PRACTICE WITH PURPOSE',
    title: (
      <>
        Ten minutes,
        <br />
        <em>every day.</em>
      </>
    ),
    body: 'Structured practice, random rounds, and full mock exams. Pick your pace; we keep the streak.',
    accent: false,
    art: <ArtCalendar />,
  },
  {
    kicker: 'ANY DEVICE',
    title: (
      <>
        Pick up where
        <br />
        <em>you left off.</em>
      </>
    ),
    body: 'Your account keeps your phone, your tablet and this computer on the same page.',
    accent: true,
    art: <ArtDevices />,
  },
];

export function IntroSlides({ onDone }: { onDone: () => void }) {
  const [index, setIndex] = useState(0);
  const slide = slides[index];
  const last = index === slides.length - 1;
  // The dots are one tab stop; arrows, Home and End choose the slide and move focus with it.
  const onDotsKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const n = slides.length;
    const to: Record<string, number> = { ArrowRight: (index + 1) % n, ArrowLeft: (index + n - 1) % n, Home: 0, End: n - 1 };
    if (!(e.key in to)) return;
    e.preventDefault();
    setIndex(to[e.key]);
    e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')[to[e.key]]?.focus();
  };
  return (
    <div className="intro theme-dark">
      <header className="intro-top">
        <Brand />
        <button type="button" className="intro-skip" onClick={onDone}>
          SKIP
        </button>
      </header>
      <main className="intro-main">
        <div className="intro-slide" key={index}>
          <div className="intro-art-wrap rise">{slide.art}</div>
          <div className="kicker intro-kicker rise rise-1">{slide.kicker}</div>
          <h1 className={`intro-title rise rise-2${slide.accent ? ' accent' : ''}`}>{slide.title}</h1>
          <p className="intro-body rise rise-3">{slide.body}</p>
        </div>
      </main>
      <footer className="intro-foot">
        <div className="intro-dots" role="tablist" aria-label="Intro slides" onKeyDown={onDotsKey}>
          {slides.map((_, i) => (
            <button
              key={i}
              type="button"
              role="tab"
              aria-selected={i === index}
              tabIndex={i === index ? 0 : -1}
              aria-label={`Slide ${i + 1} of ${slides.length}`}
              className={i === index ? 'intro-dot current' : 'intro-dot'}
              onClick={() => setIndex(i)}
            />
          ))}
        </div>
        <button
          type="button"
          className="intro-next"
          aria-label={last ? 'Continue to sign in' : 'Next slide'}
          onClick={() => (last ? onDone() : setIndex(index + 1))}
        >
          <svg width="22" height="22" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
            <path d="M5 12h14M13 6l6 6-6 6" />
          </svg>
        </button>
      </footer>
    </div>
  );
}

