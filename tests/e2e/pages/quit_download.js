// Quitting while a bundle downloads: the page signs in through the fake backend and starts the
// download of "demo", whose bundle the test has the fake hold mid-body; it says so once the
// download has begun, and the test then ends the program.
const T = window.__TELV__;

async function signedIn() {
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

(async () => {
  const out = {};
  try {
    out.signedIn = await signedIn();
    await T.listen("exam-progress", (p) => {
      if (p && p.phase === "downloading") console.log("TELV-DOWNLOADING " + JSON.stringify(p));
    });
    T.invoke("exam_download", { code: "demo" }).then(
      (r) => console.log("TELV-DOWNLOAD-ENDED " + JSON.stringify(r)),
      (e) => console.log("TELV-DOWNLOAD-ENDED " + JSON.stringify({ error: e })),
    );
  } catch (e) {
    out.error = String(e && e.message ? e.message : e);
  }
  console.log("TELV-QUIT-PAGE " + JSON.stringify(out));
})();
