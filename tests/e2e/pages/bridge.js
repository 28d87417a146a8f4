// Served with the release content-security policy: everything here must work under it.
const T = window.__TELV__;
const out = {};
const bench = location.search.includes("bench");

async function rejection(promise) {
  try {
    await promise;
    return null;
  } catch (e) {
    return typeof e === "string" ? e : JSON.stringify(e);
  }
}

async function burst(count) {
  const start = performance.now();
  let got = 0;
  let inOrder = true;
  await new Promise((resolve) => {
    const channel = new T.Channel((m) => {
      if (m.n !== got) inOrder = false;
      got += 1;
      if (got === count) resolve();
    });
    T.invoke("plugin:test|channel_burst", { channel, count });
  });
  return { got, inOrder, ms: performance.now() - start };
}

// performance.now() is coarsened to whole milliseconds here, so single calls below 1 ms cannot be
// told apart: the figures are taken over batches of ten calls (0.1 ms resolution per call).
async function latency(n) {
  const batches = [];
  const start = performance.now();
  for (let i = 0; i < n; i += 10) {
    const a = performance.now();
    for (let k = 0; k < 10; k++) await T.invoke("plugin:app|version");
    batches.push((performance.now() - a) / 10);
  }
  const total = performance.now() - start;
  batches.sort((a, b) => a - b);
  const at = (q) => batches[Math.min(batches.length - 1, Math.floor(batches.length * q))];
  return { p50: at(0.5), p99: at(0.99), mean: total / n };
}

async function checks() {
  out.shellFlag = window.__TELV_SHELL__ === true;
  out.apiKeys = Object.keys(T).sort().join(",");
  out.frozen = Object.isFrozen(T);
  out.version = await T.invoke("plugin:app|version");
  out.updateCheck = await T.invoke("update_check");
  out.windowClose = await rejection(T.invoke("plugin:window|close"));
  out.updaterCheck = await rejection(T.invoke("plugin:updater|check"));
  out.openFile = await rejection(T.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  out.accountStatus = await T.invoke("account_status");
  out.appCallNoBody = await rejection(T.invoke("app_call", { path: "local/home" }));
  // Calls that bypass the injected script: without the key, and with a wrong one.
  const plain = { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } };
  out.noKey = (await fetch("ipc://localhost/keychain_retry", plain)).status;
  const wrong = { method: "POST", body: "{}", headers: { "Content-Type": "application/json", "Telv-Invoke-Key": "0123456789abcdefghij" } };
  out.wrongKey = (await fetch("ipc://localhost/keychain_retry", wrong)).status;
  // The page's own origin keeps its storage between runs.
  out.storedBefore = localStorage.getItem("telv.e2e.runs");
  localStorage.setItem("telv.e2e.runs", String(Number(out.storedBefore || 0) + 1));
  sessionStorage.setItem("telv.e2e.session", "1");
  out.sessionStorage = sessionStorage.getItem("telv.e2e.session");
  history.pushState({}, "", "/__test__/pushed");
  out.pushState = location.pathname;
  history.replaceState({}, "", "/__test__/index.html");
  out.secure = window.isSecureContext && typeof crypto.randomUUID === "function";
  out.highlight = typeof Highlight === "function" && !!CSS.highlights;
  out.inlineScript = (() => {
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s);
    return window.__inlineRan === true ? "ran" : "blocked";
  })();
  const violation = new Promise((resolve) =>
    document.addEventListener("securitypolicyviolation", (e) => {
      if (e.violatedDirective.startsWith("connect-src")) resolve(e.violatedDirective + " " + e.blockedURI);
    }));
  out.remoteFetch = await rejection(fetch("https://example.com/"));
  out.remoteFetchViolation = await Promise.race([violation, new Promise((r) => setTimeout(() => r(null), 2000))]);
  out.rawEcho = await rejection(T.invoke("tutor_attachment", new Uint8Array([1, 2, 3]), { headers: { "x-kind": "image", "x-name": "a.png", "x-type": "image/png" } }));
  // A body far over the cap is refused at once, and the bridge answers the next call promptly.
  const big = new Uint8Array(200 * 1024 * 1024);
  const bigStart = performance.now();
  out.bigBody = await rejection(T.invoke("tutor_attachment", big, { headers: { "x-kind": "image", "x-name": "b.png", "x-type": "image/png" } }));
  out.bigBodyMs = performance.now() - bigStart;
  const nextStart = performance.now();
  await T.invoke("plugin:app|version");
  out.afterBigMs = performance.now() - nextStart;
  out.windowOpen = window.open("https://example.com/") === null;
  // Clicked links: a file: address is left alone; a tel: address goes to the opener (which finds
  // no handler for it here, so nothing starts).
  for (const href of ["file:///etc/hostname", "tel:+10000"]) {
    const a = document.createElement("a");
    a.href = href;
    a.target = "_blank";
    a.textContent = href;
    document.body.appendChild(a);
    a.click();
  }
  out.burst = await burst(10000);
}

async function benchmarks() {
  await latency(50);  // warm up
  out.latency = await latency(1000);
  await burst(1000);
  out.burst = await burst(10000);
  const start = performance.now();
  const big = await T.invoke("plugin:test|reply", { size: 1000000 });
  out.bigReply = { ms: performance.now() - start, size: big.length };
}

(async () => {
  try {
    if (bench) await benchmarks();
    else await checks();
  } catch (e) {
    out.error = String(e);
  }
  console.log("TELV-RESULT " + JSON.stringify(out));
  if (!bench) location.href = "/__test__/other.nocsp.html";
})();
