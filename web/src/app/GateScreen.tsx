// The screens of the account states that keep the user out of the app.
import type { AccountStatus } from '../client/account';
import { useAccountActions } from '../client/account';
import { StatusLine } from '../components/StatusLine';
import { FocusPage, RetryButton, SignOutButton } from './FocusPage';
import { UpdateButton } from './UpdateButton';
import { ExternalLink } from './AppLink';
import { websitePage } from './site';
import { SignedOutScreens } from './SignInScreen';

export function GateScreen({ status }: { status: AccountStatus }) {
  const actions = useAccountActions();
  const access = status.access;
  switch (access.state) {
    case 'signed_out':
      return <SignedOutScreens reason={access.reason} />;
    case 'signing_in':
      return (
        <FocusPage
          chapter="SIGN IN"
          label="IN YOUR BROWSER"
          title="Finish signing in "
          emphasis="in your browser."
          lede="We opened your browser to Apple or Google. Once you've signed in there, you'll come right back here."
        >
          <StatusLine text="Waiting for you to finish signing in…" />
          <button type="button" className="btn-ghost" onClick={() => void actions.cancelSignIn().catch(() => {})}>
            Cancel
          </button>
        </FocusPage>
      );
    case 'paused':
      return (
        <FocusPage
          label="MAINTENANCE"
          title="Back "
          emphasis="shortly."
          lede="Cloud sync is under maintenance for a few minutes, so this computer can't be set up yet. Your progress is safe, and the app on your phone keeps working offline. Try again soon."
        >
          <RetryButton />
          <SignOutButton />
        </FocusPage>
      );
    case 'update_required': {
      const v = typeof access.min_version === 'string' && access.min_version.trim() !== '' ? access.min_version.trim() : 'the latest';
      return (
        <FocusPage
          chapter="UPDATE"
          label="NEW VERSION"
          title="Time for an "
          emphasis="update."
          lede={`This version of the desktop app is too old to sync. Update to version ${v} or later — everything you've studied stays.`}
        >
          <UpdateButton label="Update now" />
          <ExternalLink href={websitePage.download} className="btn-ghost">
            Download from the website
          </ExternalLink>
        </FocusPage>
      );
    }
    case 'error':
      if (access.code === 'keychain_unavailable') {
        return (
          <FocusPage
            chapter="KEYCHAIN"
            label="LOCKED"
            title="We couldn't open "
            emphasis="your keychain."
            lede="The app keeps its keys in your computer's keychain, and it didn't answer. Unlock it (or allow access if asked), then try again. Nothing on this computer was removed."
          >
            <RetryButton action={actions.keychainRetry} />
          </FocusPage>
        );
      }
      return (
        <FocusPage
          chapter="SOMETHING WENT WRONG"
          label="SIGN-IN"
          title="That didn't "
          emphasis="go through."
          lede="We couldn't finish setting up this computer. Check your connection and try again."
        >
          <RetryButton />
          <SignOutButton />
        </FocusPage>
      );
    default:
      return null;
  }
}
