#!/usr/bin/env python3
"""Quitting while something downloads: the fake backend holds a transfer open after its head and a
first piece (its scripted `stall`), and the program is told to end mid-transfer. It must end at
once, whatever is downloading (each transfer has minutes or hours before its own time-out), and
leave nothing half done behind.

  window    the window downloading a bundle is sent SIGTERM (which leaves the main loop as closing
            the window does); nothing of the bundle stays on disk. Run inside
            `dbus-run-session -- xvfb-run -a`.
  headless  the headless twin is sent SIGTERM (its polite end, as the window's) while it downloads,
            one run for each kind: the update package, a bundle, a handout document, a narration
            file, a sync pull and a tutor turn.

usage: quit_during_download_test.py <telv> <telv-fake-backend> <telv-test-opener> <pages dir> [window|headless]
"""
import glob
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402
from update_headless_test import FIXTURE  # noqa: E402
from window_test import Telv  # noqa: E402

PAGES = sys.argv[4]
PART = sys.argv[5] if len(sys.argv) > 5 else "window"
BUNDLE_PATH = "/storage/v1/object/sign/bundles/demo/v2.bin"
# Generous for a loaded machine; a transfer left waiting would hold the program for minutes.
END_WITHIN_S = 2.0


def fake_call(f, path, body=None):
    tls = ssl.create_default_context(cafile=f.ca)
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f.origin + path, data=data, method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req, context=tls, timeout=30).read())


def hold_bundle(f):
    fake_call(f, "/__fake/script", {"path": BUNDLE_PATH, "pieces": ["\x00" * 4096], "stall": True})


def bundle_asked(f, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(r["target"].startswith(BUNDLE_PATH) for r in fake_call(f, "/__fake/requests")):
            return True
        time.sleep(0.1)
    return False


def leftovers(data_home):
    """Whatever lies in the content store of a program that never finished an install."""
    found = []
    for store in glob.glob(os.path.join(data_home, "*", "bundles")):
        for base, dirs, files in os.walk(store):
            found += [os.path.join(base, n) for n in dirs + files]
    return found


def ended_within(proc_wait, limit):
    start = time.monotonic()
    try:
        proc_wait(timeout=30)
    except Exception:  # noqa: BLE001 - the program did not end at all
        return False, None
    return time.monotonic() - start <= limit, time.monotonic() - start


def window_case():
    with started_fake("telv-quit-window-") as f:
        hold_bundle(f)
        env = f.env
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env["XDG_CONFIG_HOME"] = os.path.join(f.tmp, "config")
        env["NO_AT_BRIDGE"] = "1"
        window = Telv(env, ["--deployment", f.deployment, "--test-page", PAGES, "--test-start", "quit_download.html"])
        try:
            _, m = window.wait_for(r"TELV-QUIT-PAGE (.*)$", timeout=180)
            page = json.loads(m.group(1)) if m else {}
            check(page.get("signedIn") is True and "error" not in page, f"the window signs in ({page})")
            _, began = window.wait_for(r"TELV-DOWNLOADING", timeout=120)
            check(began is not None and bundle_asked(f), "the window's download reaches the held bundle GET")
            time.sleep(0.5)  # well into the held body
            window.proc.send_signal(15)
            quick, took = ended_within(window.proc.wait, END_WITHIN_S)
            check(quick, f"SIGTERM mid-download ends the window within {END_WITHIN_S} s (took {took})")
            check(window.proc.returncode == 0, f"the window exits cleanly ({window.proc.returncode})")
            left = leftovers(env["XDG_DATA_HOME"])
            check(not left, f"the half-downloaded bundle leaves nothing ({left})")
        finally:
            window.stop()


HANDOUT = "c0000000-0000-4000-8000-000000000000"  # the demo's narrated, backend-served handout
HELD_NARRATION = "/storage/v1/object/sign/telv-content-assets/audio/held.opus"


def held_after_head(f, path):
    """`path` answers its head and a first piece, then holds the connection open."""
    fake_call(f, "/__fake/script", {"path": path, "pieces": ["\x00" * 4096], "stall": True,
                                    "content_type": "application/octet-stream"})


def asked(f, path, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(r["target"].split("?")[0] == path for r in fake_call(f, "/__fake/requests")):
            return True
        time.sleep(0.1)
    return False


def install_demo(twin, f):
    done = twin.call("exam_download", {"code": "demo"}, 300)
    check(done is not None and "ok" in done, f"the demo exam installs ({done})")


def offer_narration(twin, f):
    """The handout's narration points at a file the fake holds after its head."""
    install_demo(twin, f)
    fake_call(f, "/__fake/script", {"path": "/v1/app-handout-audio", "body": json.dumps({
        "handoutId": HANDOUT, "sha256": "ab" * 32, "url": f.origin + HELD_NARRATION, "bytes": 100000,
        "durationMs": 60000, "cues": {"cues": []}})})


def check_update(twin, f):
    r = twin.call("update_check", timeout=30)
    check(r is not None and (r.get("ok") or {}).get("available") is True, f"the copy is offered 0.1.8 ({r})")


HEADLESS_CASES = [
    # what, the transfer held, what comes first, the command that starts it
    ("the update package", "/desktop/telv-0.1.8", check_update, ("update_install", {"progress": "__CHANNEL__:5"})),
    ("a bundle", BUNDLE_PATH, None, ("exam_download", {"code": "demo"})),
    ("a handout document", "/v1/app-handout", install_demo,
     ("app_call", {"path": "local/handout", "body": {"id": HANDOUT}})),
    ("a narration file", HELD_NARRATION, offer_narration,
     ("audio_load", {"handoutId": HANDOUT, "title": "Held", "progress": "__CHANNEL__:6"})),
    ("a sync pull", "/v1/premium-sync-pull", None, ("sync_now", {})),
    ("a tutor turn", "/v1/web-tutor-turn", None,
     ("tutor_turn", {"body": {"action": "send", "text": "hi", "mode": "general"}, "events": "__CHANNEL__:8"})),
]


def headless_case(what, path, prepare, command):
    with started_fake("telv-quit-headless-", ["--update-version", "0.1.8", "--update-package", PACKAGE]) as f:
        # A copy, so that no install could ever replace the build's own program.
        copy = os.path.join(f.tmp, "bin", "telv")
        os.makedirs(os.path.dirname(copy))
        shutil.copyfile(TELV, copy)
        os.chmod(copy, 0o755)
        twin = Twin([copy, "--headless", "--deployment", f.deployment], f.env)
        try:
            twin.listen("account-status", 7)
            twin.send("account_sign_in", {"provider": "google"})
            signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
            check(signed is not None, f"{what}: the user signs in")
            if prepare:
                prepare(twin, f)
            held_after_head(f, path)
            twin.send(*command)
            check(asked(f, path), f"{what}: the transfer reaches the held GET")
            time.sleep(0.5)  # well into the held body
            twin.p.send_signal(signal.SIGTERM)
            quick, took = ended_within(twin.p.wait, END_WITHIN_S)
            check(quick and twin.p.returncode == 0,
                  f"{what}: SIGTERM ends the twin within {END_WITHIN_S} s (took {took}, status {twin.p.returncode})")
            if command[0] == "update_install":
                check(not os.path.exists(copy + ".vtmp"), f"{what}: no half package is left beside the program")
        finally:
            twin.close()


PACKAGE = ""


def main():
    global PACKAGE
    if PART == "headless":
        with tempfile.TemporaryDirectory(prefix="telv-quit-package-") as files:
            PACKAGE = os.path.join(files, "new-version")
            with open(PACKAGE, "w") as f:
                f.write(FIXTURE)
            for case in HEADLESS_CASES:
                headless_case(*case)
    else:
        window_case()
    exit_on_failures()


if __name__ == "__main__":
    main()
