#!/usr/bin/env python3
"""Quitting while a bundle downloads: the fake backend holds the sample bundle's GET open after a
first piece (its scripted `stall`), and the window is sent SIGTERM mid-download (which leaves the
main loop as closing the window does). It must end at once (the GET has ten minutes before its
own time-out) and leave nothing of the bundle on disk.

Run inside `dbus-run-session -- xvfb-run -a`; usage:
quit_during_download_test.py <telv> <telv-fake-backend> <telv-test-opener> <pages dir>
"""
import glob
import json
import os
import ssl
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, started_fake  # noqa: E402
from window_test import Telv  # noqa: E402

PAGES = sys.argv[4]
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


def main():
    window_case()
    exit_on_failures()


if __name__ == "__main__":
    main()
