// A handout's picture in the real window, under the release policy: the page signs in through the
// fake backend, installs "demo", opens the handout named by "?id=" as the reader does
// ("local/handout") and shows the figure's picture through the reply's "images" address, as the
// handout view does. It also asks for a picture that was never stored, which must fail.
import { signedIn } from "/__test__/signed_in.js";

const T = window.__TELV__;
const out = {};

async function readLocal(path, body) {
  const reply = await T.invoke("app_call", { path, body });
  return typeof reply === "string" ? JSON.parse(reply) : reply;
}

// An <img> as the figure shows it: no referrer; the result once it has loaded or failed.
function picture(src) {
  return new Promise((resolve) => {
    const img = document.createElement("img");
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    img.onload = () => resolve({ loaded: true, naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight });
    img.onerror = () => resolve({ loaded: false, naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight });
    img.src = src;
    document.body.appendChild(img);
  });
}

async function checks() {
  out.signedIn = await signedIn(T);
  out.installed = (await T.invoke("exam_download", { code: "demo" })).version;
  const reply = await readLocal("local/handout", { id: new URLSearchParams(location.search).get("id") });
  out.status = reply.status;
  const handout = (reply.body && reply.body.handout) || {};
  out.images = handout.images ?? null;
  const figure = ((handout.doc && handout.doc.blocks) || []).find((b) => b.type === "figure");
  out.figure = figure ? { src: figure.src, width: figure.width, height: figure.height } : null;
  const address = figure && out.images ? out.images[figure.src] : undefined;
  out.address = address ?? null;
  if (address) {
    out.picture = await picture(address);
    out.unstored = await picture(address.replace(/\.png$/, "-unstored.png"));
  }
}

(async () => {
  try {
    await checks();
  } catch (e) {
    out.error = typeof e === "string" ? e : String(e && e.message ? e.message : JSON.stringify(e));
  }
  console.log("TELV-PICTURE " + JSON.stringify(out));
})();
