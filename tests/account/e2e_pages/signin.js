// Drives the sign-in from the page, the way the interface does, and reports on the console
// (which the test run copies to stdout): every "account-status" event, then the answers.
const T = window.__TELV__;
const report = (tag, value) => console.log(`TELV-SIGNIN-${tag} ${JSON.stringify(value)}`);

(async () => {
  try {
    await T.listen("account-status", (status) => report("STATUS", status));
    report("APPLE", await T.invoke("account_sign_in", { provider: "Apple" }));
    report("GOOGLE", await T.invoke("account_sign_in", { provider: "google" }));
  } catch (e) {
    report("ERROR", String(e));
  }
})();
