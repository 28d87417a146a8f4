// Served without a policy, so that it can read the page origin's answers and frame another
// origin. Checks the asset responder and that nothing but the main frame reaches the bridge.
const T = window.__TELV__;
const out = {};

async function page(path) {
  const r = await fetch(path);
  return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"), body: await r.text() };
}

// The frame carries the right key (handed out in test runs only), so that only the origin
// check stands between it and the command.
function foreignFrame(key) {
  return new Promise((resolve) => {
    window.addEventListener("message", (ev) => resolve(ev.data), { once: true });
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = `<script>
      const res = { telv: typeof window.__TELV__ };
      try { parent.__TELV__.invoke("app_call", { path: "local/home", body: {} }); res.parent = "reached"; }
      catch (e) { res.parent = "blocked"; }
      fetch("ipc://localhost/app_call", { method: "POST", body: JSON.stringify({ path: "local/home", body: {} }),
        headers: { "Content-Type": "application/json", "Telv-Invoke-Key": ${JSON.stringify(key)} } })
        .then((r) => { res.fetch = r.status; parent.postMessage(res, "*"); })
        .catch((e) => { res.fetch = "failed"; parent.postMessage(res, "*"); });
    <\/script>`;
    document.body.appendChild(frame);
  });
}

(async () => {
  try {
    const root = await page("/");
    const study = await page("/study");
    const handout = await page("/handouts/x");
    out.root = { status: root.status, type: root.type, csp: root.csp };
    out.studyIsIndex = study.status === 200 && study.body === root.body && study.csp === root.csp;
    out.handoutIsIndex = handout.status === 200 && handout.body === root.body;
    out.frame = await foreignFrame(await T.invoke("plugin:test|bridge_key"));
    out.isShell = window.__TELV_SHELL__ === true;
    // A navigation of the main frame away from the page's origin is refused.
    location.href = "data:text/html,<p>away</p>";
    await new Promise((r) => setTimeout(r, 500));
    out.stayed = location.protocol === "telv-app:";
    await T.listen("deep-link://new-url", (urls) => console.log("TELV-DEEPLINK " + JSON.stringify(urls)));
  } catch (e) {
    out.error = String(e);
  }
  console.log("TELV-OTHER " + JSON.stringify(out));
})();
