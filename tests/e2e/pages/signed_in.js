// Signs the page's window in through the fake backend's pages (the test opener stands in for the
// browser) unless it already is; resolves true once "account-status" shows a user.
export async function signedIn(T) {
  if ((await T.invoke("account_status")).user) return true;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 90000);
    T.listen("account-status", (status) => {
      if (status && status.user) {
        clearTimeout(timer);
        resolve(true);
      }
    }).then(() => T.invoke("account_sign_in", { provider: "google" }));
  });
}
