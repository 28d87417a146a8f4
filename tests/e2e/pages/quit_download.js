// Quitting while a bundle downloads: the page signs in through the fake backend and starts the
// download of "demo", whose bundle the test has the fake hold mid-body; it says so once the
// download has begun, and the test then ends the program.
import { signedIn } from "/__test__/signed_in.js";

const T = window.__TELV__;

(async () => {
  const out = {};
  try {
    out.signedIn = await signedIn(T);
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
