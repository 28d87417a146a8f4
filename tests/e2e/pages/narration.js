// The narration player in the real window: the page has the application's player play a tone
// while it keeps the web view busy drawing every frame, then reports how many frames it drew.
const T = window.__TELV__;
const out = {};

async function checks() {
  const ctx = document.getElementById("busy").getContext("2d");
  let frames = 0;
  let drawing = true;
  const draw = (t) => {
    frames += 1;
    ctx.fillStyle = `hsl(${Math.floor(t / 10) % 360} 60% 50%)`;
    ctx.fillRect(0, 0, 640, 360);
    for (let i = 0; i < 200; i += 1) ctx.fillRect((i * 37 + frames) % 640, (i * 53) % 360, 12, 12);
    if (drawing) requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  await T.invoke("plugin:test|narration_tone", { hz: 1000, seconds: 2, rate: 1 });
  out.played = true;
  await new Promise((resolve) => setTimeout(resolve, 2500));
  drawing = false;
  out.frames = frames;
}

(async () => {
  try {
    await checks();
  } catch (e) {
    out.error = typeof e === "string" ? e : String(e && e.message ? e.message : JSON.stringify(e));
  }
  console.log("TELV-NARRATION " + JSON.stringify(out));
})();
