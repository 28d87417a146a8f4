// The static sign-in screen of index.html (public/first-screen.js shows it when this page last saw
// the user signed out): the page's first render waits for the account status, so that it replaces
// the copy with the screen the status calls for in one step, and a provider chosen on the copy
// meanwhile is then chosen on the real screen, with the button in focus kept in focus.
import { flushSync } from 'react-dom';
import { accountActions, type AccountStore } from '../client/account';
import { StorageKeys, storageSet } from '../client/storage';

interface FirstScreen {
  picked: string[];
}

function firstScreen(): FirstScreen | undefined {
  return (window as { __telvFirstScreen?: FirstScreen }).__telvFirstScreen;
}

// Remembers, for the next start, whether the page shows the sign-in screen; and once the status
// calls for another screen, lets the sign-in screen's entrance play again.
export function followSignedOut(store: AccountStore): void {
  const note = () => {
    const status = store.get();
    if (!status) return;
    const signedOut = status.access.state === 'signed_out';
    storageSet(StorageKeys.signedOutGate, signedOut ? 'signed_out' : '');
    if (!signedOut) document.documentElement.classList.remove('first-signin');
  };
  store.subscribe(note);
  note();
}

function providerOf(element: Element | null): string | undefined {
  return element?.closest?.('.first-screen [data-provider]')?.getAttribute('data-provider') ?? undefined;
}

// Calls `render` at once without a static first screen; with one, once the account status is
// known (the copy stays meanwhile, however long the keychain takes), then hands the user's moves on
// the copy to the real screen.
export function renderOverFirstScreen(store: AccountStore, render: () => void): void {
  const copy = firstScreen();
  if (!copy) {
    render();
    return;
  }
  const takeOver = () => {
    if (!store.get()) return;
    unsubscribe();
    const focused = providerOf(document.activeElement);
    flushSync(render);
    const picked = copy.picked.splice(0).pop();
    if (store.get()?.access.state !== 'signed_out') return;
    const button = (provider: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('.signin .provider-btn')].find((b) =>
        b.querySelector('.provider-title')?.textContent?.toLowerCase().endsWith(` ${provider}`),
      );
    if (focused) button(focused)?.focus();
    if (picked === 'apple' || picked === 'google') void accountActions(store).signIn(picked).catch(() => {});
  };
  const unsubscribe = store.subscribe(takeOver);
  takeOver();
}
