#!/usr/bin/env python3
"""The narration player in the real window, on the machine's sound path: `telv --test-page` under
Xvfb and a private session bus, with the PulseAudio null sink of tests/platform/with_pulse.sh as
the default output. The window's process runs the "telv-audio" thread from its start; the page has
it play a 2 s tone at 1 kHz, which the sink's monitor records while the web view keeps drawing;
closing the window ends the program with status 0.

Run as `with_pulse.sh dbus-run-session -- xvfb-run -a ...`; usage:
window_narration_device_test.py <telv> <pages dir>
"""
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import PAGES, Telv, check, close_window, exit_on_failures, run  # noqa: E402

RATE = 48000


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def tone_seconds(raw):
    """How long the recording holds a 1 kHz tone: 10 ms windows loud enough and mostly at 1 kHz."""
    n = len(raw) // 2
    samples = memoryview(raw)[: n * 2].cast("h")
    window = RATE // 100
    coeff = 2.0 * math.cos(2.0 * math.pi * 1000.0 / RATE)
    held = 0
    for at in range(0, n - window + 1, window):
        s1 = s2 = energy = 0.0
        for i in range(at, at + window):
            v = samples[i] / 32768.0
            energy += v * v
            s1, s2 = v + coeff * s1 - s2, s1
        tone = (s1 * s1 + s2 * s2 - coeff * s1 * s2) * 2.0 / window
        if math.sqrt(energy / window) > 0.1 and tone > 0.8 * energy:
            held += 1
    return held / 100.0


def main():
    sink = os.environ.get("TELV_PULSE_SINK")
    if not sink:
        print("FAIL needs the sound server of tests/platform/with_pulse.sh", flush=True)
        sys.exit(1)
    tmp = tempfile.mkdtemp(prefix="telv-window-narration-")
    env = dict(os.environ)
    # A home of its own: the sound server is still found, through PULSE_SERVER.
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"), ("XDG_CONFIG_HOME", "config")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env["NO_AT_BRIDGE"] = "1"
    env["TELV_TEST_KEYCHAIN"] = "unavailable"  # the page needs no keyring
    recording = os.path.join(tmp, "monitor.raw")
    parec = subprocess.Popen(["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
                              "--latency-msec=20", f"--device={sink}.monitor", recording])
    window = None
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.exists(recording) and os.path.getsize(recording) > 0):
            time.sleep(0.01)
        check(os.path.exists(recording) and os.path.getsize(recording) > 0, "the sink's monitor records")

        window = Telv(env, ["--test-page", PAGES, "--test-start", "narration.html"])
        _, m = window.wait_for(r"TELV-NARRATION (.*)$", timeout=120)
        check(m is not None, "the narration page reports")
        r = json.loads(m.group(1)) if m else {}
        check(r.get("error") is None and r.get("played") is True,
              f"plugin:test|narration_tone loads and plays the tone ({r.get('error')})")
        check((r.get("frames") or 0) >= 10, f"the web view kept drawing while the tone played ({r.get('frames')} frames)")
        names = thread_names(window.proc.pid)
        check("telv-audio" in names, f'the window\'s process has a "telv-audio" thread ({sorted(set(names))})')

        time.sleep(0.5)  # what the server still held reaches the monitor
        parec.send_signal(signal.SIGTERM)
        parec.wait(timeout=10)
        with open(recording, "rb") as f:
            heard = tone_seconds(f.read())
        check(abs(heard - 2.0) <= 0.5, f"the sink's monitor holds the 1 kHz tone for 2 s ({heard:.2f} s)")

        ids = run(["xdotool", "search", "--name", "^Telv$"]).split()
        check(len(ids) == 1 and close_window(int(ids[0])), f"the window is asked to close ({ids})")
        try:
            status = window.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"closing the window ends the program with status 0 ({status})")
    finally:
        if parec.poll() is None:
            parec.kill()
            parec.wait()
        if window is not None and window.proc.poll() is None:
            window.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
