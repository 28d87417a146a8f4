// Reports what the page sees of the account once the window is open: with a keyring that never
// answered, the status the interface turns into its Retry screen.
const T = window.__TELV__;
try {
  console.log("TELV-KEYRING " + JSON.stringify(await T.invoke("account_status")));
} catch (e) {
  console.log("TELV-KEYRING " + JSON.stringify({ error: String(e) }));
}
