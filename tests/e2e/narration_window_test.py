#!/usr/bin/env python3
"""The demo's narrated handout in the real window, driven over WebDriver: a new user signs in,
downloads "demo" and opens the narrated handout; "Listen" shows the download's percentage, then
plays into the sound server (the null sink's monitor records it) while the live block moves on;
the media keys over MPRIS pause it and the panel follows; after leaving (which stops it) the
handout opens again where listening stopped.

With --screenshots DIR it photographs the panel (1280x832) and the bar (960x640) while playing,
light and dark, into DIR.

Run as `with_pulse.sh dbus-run-session -- xvfb-run -a ...`;
usage: narration_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import app_call, sign_in, window_session, xbutton  # noqa: E402

SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
HANDOUT = "c0000000-0000-4000-8000-000000000000"
BUS = ["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.telv", "--object-path",
       "/org/mpris/MediaPlayer2", "--method"]


def loud_seconds(raw, rate=48000):
    """How much of the recording (s16le mono) carries sound: 10 ms windows above a low level."""
    n = len(raw) // 2
    samples = memoryview(raw)[: n * 2].cast("h")
    window = rate // 100
    loud = 0
    for at in range(0, n - window + 1, window):
        energy = sum((samples[i] / 32768.0) ** 2 for i in range(at, at + window, 4)) / (window / 4)
        if math.sqrt(energy) > 0.05:
            loud += 1
    return loud / 100.0


def install_demo(s):
    s.go("/exams")
    row = "//li[contains(@class,'exam-row')][.//span[contains(@class,'help') and starts-with(normalize-space(.), 'Demo ·')]]"
    s.click_when(xpath=row + "//button[normalize-space(.)='Download']")
    s.wait_for(xpath=row + "//span[normalize-space(.)='ON THIS COMPUTER']", timeout=300)


def live_block(s):
    return s.execute("const e = document.querySelector('.ho-live'); return e ? e.dataset.block : null")


def kicker(s):
    return s.execute("const k = document.querySelector('.ho-panel .kicker'); return k ? k.textContent : null")


def road(s):
    sign_in(s)
    install_demo(s)
    check(True, "signed in, the demo exam installed")
    s.set_size(1280, 832)
    if SHOTS:
        app_call(s, "/api/telv/settings", {"fields": {"theme": "light"}})
    s.go(f"/handouts/{HANDOUT}")
    s.wait_for(css=".ho-panel button[aria-label='Listen']")
    # Every label the idle panel shows, from before the click on.
    s.execute("window.__labels = []; new MutationObserver(() => {"
              "  const l = document.querySelector('.ho-panel-label');"
              "  if (l && window.__labels[window.__labels.length - 1] !== l.textContent) window.__labels.push(l.textContent);"
              "}).observe(document.body, {subtree: true, childList: true, characterData: true});")

    tmp = tempfile.mkdtemp(prefix="telv-narration-monitor-")
    recording = os.path.join(tmp, "monitor.raw")
    sink = os.environ.get("TELV_PULSE_SINK", "telv_null")
    parec = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                              "--latency-msec=20", f"--device={sink}.monitor", recording])
    try:
        s.click_when(css=".ho-panel button[aria-label='Listen']")
        s.wait("the panel playing", lambda: kicker(s) == "NOW PLAYING", 120)
        labels = s.execute("return window.__labels") or []
        percents = [l for l in labels if l.startswith("Downloading") and l.endswith("%")]
        check(percents, f'"Listen" shows the download\'s percentage ({labels[:4]})')
        blocks = []
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            b = live_block(s)
            if b and (not blocks or blocks[-1] != b):
                blocks.append(b)
            time.sleep(0.1)
        check(len(blocks) >= 3, f"the live block moves on with the narration ({blocks[:6]})")
        if SHOTS:
            shots(s, "light")
        subprocess.run(BUS + ["org.mpris.MediaPlayer2.Player.PlayPause"], check=False, capture_output=True, timeout=10)
        s.wait("the panel paused by the media key", lambda: kicker(s) == "PAUSED", 30)
        check(True, "PlayPause over MPRIS pauses the panel")
    finally:
        time.sleep(0.3)
        parec.send_signal(signal.SIGTERM)
        parec.wait(timeout=10)
    with open(recording, "rb") as f:
        heard = loud_seconds(f.read())
    check(heard >= 3.0, f"the sink's monitor records the narration ({heard:.1f} s of sound)")

    stopped_at = live_block(s)
    s.go("/")  # leaving the reader stops the narration, saving where it stood
    s.wait("home", lambda: s.path() == "/")
    if SHOTS:
        app_call(s, "/api/telv/settings", {"fields": {"theme": "dark"}})
    s.go(f"/handouts/{HANDOUT}")
    # The narration comes back paused where it stopped, its block marked and scrolled into view.
    s.wait("the narration back, paused", lambda: s.find_all(".ho-panel button[aria-label='Play']"), 60)
    again = s.wait("a live block", lambda: live_block(s), 30)
    in_view = s.execute("const e = document.querySelector('.ho-live'); if (!e) return false;"
                        " const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight;")
    s.wait("the live block in view", lambda: s.execute(
        "const e = document.querySelector('.ho-live'); if (!e) return false;"
        " const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight;"), 10)
    check(again == stopped_at, f"opened again, the reader lands on the narrated block ({again}, {stopped_at}, {in_view})")
    s.click_when(css=".ho-panel button[aria-label='Play']")
    s.wait("the panel playing again", lambda: kicker(s) == "NOW PLAYING", 30)
    check(True, "and listening goes on from there")
    if SHOTS:
        shots(s, "dark")


def shots(s, theme):
    """The panel at 1280x832 and the bar at 960x640 while playing, in the theme the page opened in."""
    taken = 0
    for width, height, part in ((1280, 832, ".ho-panel"), (960, 640, ".ho-bar")):
        s.set_size(width, height)
        s.wait(f"the {part} in {theme}", lambda: s.find_all(f".app.theme-{theme} {part}"), 30)
        s.execute_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                        " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
        s.screenshot(os.path.join(SHOTS, f"narration-{part[1:]}-{theme}-{width}x{height}.png"))
        taken += 1
    s.set_size(1280, 832)
    check(taken == 2, f"{taken} {theme} screenshots in {SHOTS}")


def main():
    with window_session("telv-narration-window") as session:
        road(session)
    exit_on_failures()


if __name__ == "__main__":
    main()
