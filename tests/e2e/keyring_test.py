#!/usr/bin/env python3
"""A keyring that never answers: the window under Xvfb with no session bus, so that GLib's X11
autolaunch starts one and D-Bus activation starts a keyring daemon that asks (through a
prompt nobody can see) to create a keyring. The program must end at once on SIGTERM or SIGINT
at any point of its start-up, and give the page its status once the keychain deadline has passed, with
the keychain counted as unavailable.

Run under `xvfb-run -a` only (no dbus-run-session: the missing bus is the point).
usage: keyring_test.py <telv> <pages dir>
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TELV, PAGES = sys.argv[1], sys.argv[2]
DEADLINE_S = 6
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def start(env, args):
    p = subprocess.Popen([TELV] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, bufsize=1)
    lines = queue.Queue()

    def pump():
        for line in p.stdout:
            lines.put((time.monotonic(), line.rstrip("\n")))
    threading.Thread(target=pump, daemon=True).start()
    return p, lines


def wait_line(lines, pattern, timeout):
    rx = re.compile(pattern)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            at, line = lines.get(timeout=max(0.05, end - time.monotonic()))
        except queue.Empty:
            break
        m = rx.search(line)
        if m:
            return at, m
    return None, None


def ends_within(p, seconds):
    try:
        p.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return False


def started_here(home):
    """The processes this test's runs left behind (the autolaunched bus with its dbus-launch
    keeper, the keyring daemon, its prompter): each inherited the test's own HOME, so they are
    found by that and stopped by process id."""
    mark = ("HOME=" + home).encode() + b"\0"
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read():
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def main():
    tmp = tempfile.mkdtemp(prefix="telv-keyring-")
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"),
                   ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("TELV_TEST_KEYCHAIN", None)
    env["NO_AT_BRIDGE"] = "1"
    env["TELV_TEST_KEYCHAIN_DEADLINE_MS"] = str(DEADLINE_S * 1000)
    try:
        # SIGTERM and SIGINT at points all through start-up: before, during and after the
        # keychain call that waits on the prompt.
        for sig, delay in ((signal.SIGTERM, 0.3), (signal.SIGTERM, 1.5), (signal.SIGINT, 3.0),
                           (signal.SIGTERM, DEADLINE_S - 1.0), (signal.SIGTERM, DEADLINE_S + 3.0)):
            p, _ = start(env, ["--trace"])
            time.sleep(delay)
            sent = time.monotonic()
            p.send_signal(sig)
            ended = ends_within(p, 5)
            check(ended, f"{signal.Signals(sig).name} {delay:.1f} s into start-up ends telv within 5 s "
                         f"({time.monotonic() - sent:.1f} s)")

        p, lines = start(env, ["--test-page", PAGES, "--test-start", "keyring.html"])
        started = time.monotonic()
        at, m = wait_line(lines, r"TELV-KEYRING (.*)$", DEADLINE_S + 60)
        status = json.loads(m.group(1)) if m else None
        check(status == {"user": None, "access": {"state": "error", "code": "keychain_unavailable"}},
              f"the window opens with the keychain unavailable ({status})")
        check(at is not None and DEADLINE_S - 1 <= at - started <= DEADLINE_S + 30,
              f"the page has its status once the keychain deadline has passed ({(at or started) - started:.1f} s)")
        ids = subprocess.run(["xdotool", "search", "--name", "^Telv$"], capture_output=True, text=True).stdout.split()
        check(len(ids) == 1, f"the window titled Telv is there ({ids})")
        p.send_signal(signal.SIGTERM)
        check(ends_within(p, 20) and p.returncode == 0, f"the open window ends cleanly on SIGTERM ({p.returncode})")
    finally:
        for pid in started_here(env["HOME"]):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
