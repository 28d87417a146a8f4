#!/usr/bin/env python3
"""Drives the real window under Xvfb: starts `telv --test-page`, reads what the test pages report
on the console (stdout) and what the shell traces (stderr), and checks the window, the command
bridge, the page origin's answers, single instance with deep links, and a fresh key per start.

Run inside `dbus-run-session -- xvfb-run -a`; usage: window_test.py <telv> <pages dir> [--bench]
"""
import ctypes
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TELV, PAGES = sys.argv[1], sys.argv[2]
BENCH = "--bench" in sys.argv
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def exit_on_failures():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


class Telv:
    def __init__(self, env, args):
        self.started = time.monotonic()
        self.lines = queue.Queue()
        self.stderr = []
        self.proc = subprocess.Popen([TELV] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True).start()

    def _pump(self, stream, name):
        for line in stream:
            line = line.rstrip("\n")
            if name == "err":
                self.stderr.append(line)
            self.lines.put((time.monotonic(), name, line))

    def wait_for(self, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            try:
                at, _, line = self.lines.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            m = rx.search(line)
            if m:
                return at, m
        return None, None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def close_window(window_id):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        return False
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window_id
    ev.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    ok = x.XSendEvent(display, window_id, 0, 0, ctypes.byref(ev)) != 0
    x.XFlush(display)
    x.XCloseDisplay(display)
    return ok


def screen_pixel(x, y):
    """The colour at (x, y) of the X server's screen, read from the framebuffer file that Xvfb keeps
    in TELV_XVFB_FBDIR (its -fbdir, an XWD image); None without one."""
    fbdir = os.environ.get("TELV_XVFB_FBDIR")
    if not fbdir:
        return None
    with open(os.path.join(fbdir, "Xvfb_screen0"), "rb") as f:
        data = f.read()
    for order in (">", "<"):
        fields = struct.unpack(order + "25I", data[:100])
        if fields[1] == 7:  # the XWD file version
            break
    size, bpp, line, ncolors = fields[0], fields[11], fields[12], fields[19]
    if bpp != 32:
        return None
    at = size + 12 * ncolors + y * line + x * 4
    pixel = int.from_bytes(data[at:at + 4], "little" if fields[7] == 0 else "big")
    return ((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)


THEMES = {"dark": (0x12, 0x13, 0x16), "light": (0xF4, 0xEF, 0xE6)}


def first_frame(env, theme):
    """The window's first visible frame is the background of the theme last used, not the toolkit's
    grey: dark when none was kept yet."""
    if not os.environ.get("TELV_XVFB_FBDIR"):
        return
    data = os.path.join(env["XDG_DATA_HOME"], "dev.ostrevane.telv.desktop")
    os.makedirs(data, mode=0o700, exist_ok=True)
    kept = os.path.join(data, "window-theme")
    if theme == "dark":
        if os.path.exists(kept):
            os.remove(kept)
    else:
        with open(kept, "w") as f:
            f.write(theme + "\n")
    t = Telv(env, [])
    # A window found as it maps may not answer for its geometry yet (or be gone when asked, on a
    # loaded machine): it is looked for again until one answers.
    g, deadline = {}, time.monotonic() + 60
    while not g and time.monotonic() < deadline:
        ids = run(["xdotool", "search", "--onlyvisible", "--name", "^Telv$"]).split()
        geo = run(["xdotool", "getwindowgeometry", "--shell", ids[0]]) if ids else ""
        g = dict(l.split("=", 1) for l in geo.split() if "=" in l and l.split("=", 1)[0] in ("X", "Y"))
        if not g:
            time.sleep(0.01)
    # A window just mapped may not have drawn anything yet (black): its first drawn colour counts.
    pixel, deadline = None, time.monotonic() + 10
    while g and time.monotonic() < deadline:
        pixel = screen_pixel(int(g.get("X", 0)) + 40, int(g.get("Y", 0)) + 40)
        if pixel != (0, 0, 0):
            break
        time.sleep(0.005)
    check(pixel is not None and all(abs(a - b) <= 3 for a, b in zip(pixel, THEMES[theme])),
          f"the window shows the {theme} background from its first frame "
          f"({pixel if g else 'no window answered for its place within 60 s'})")
    t.stop()
    if os.path.exists(kept):
        os.remove(kept)


def main():
    tmp = tempfile.mkdtemp(prefix="telv-window-")
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"), ("XDG_CONFIG_HOME", "config")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env["NO_AT_BRIDGE"] = "1"
    env["TELV_TEST_KEYCHAIN"] = "unavailable"  # the page's calls do not depend on a keyring
    try:
        if BENCH:
            bench(env)
        else:
            checks(env)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    exit_on_failures()


def visible_within(t, seconds):
    """Seconds from the program's start until its window is on screen, polled until `seconds`."""
    while time.monotonic() - t.started < seconds:
        if run(["xdotool", "search", "--onlyvisible", "--name", "^Telv$"]).split():
            return time.monotonic() - t.started
        time.sleep(0.02)
    return None


def slow_keychain(env):
    """A keychain that takes 8 s to answer holds up neither the window nor the page, and a stop
    while it is still answering ends the program cleanly."""
    slow = dict(env, TELV_TEST_KEYCHAIN="stalled", TELV_TEST_KEYCHAIN_STALL_MS="8000")
    t = Telv(slow, ["--trace"])
    # Long before the keychain answers (the figure is printed; speed goals live in benchmarks).
    took = visible_within(t, 6)
    check(took is not None, f"with a keychain that takes 8 s, the window is up before it answers ({took})")
    at, m = t.wait_for(r"\[telv-bridge\] dispatch account_status", timeout=8)
    check(m is not None and at - t.started < 8, "the page runs and asks for the account while the keychain is slow")
    code = t.stop()
    check(code == 0, f"the program ends cleanly while the keychain is still answering ({code})")


def checks(env):
    for theme in THEMES:
        first_frame(env, theme)
    slow_keychain(env)
    a = Telv(env, ["--test-page", PAGES])
    _, m = a.wait_for(r"TELV-RESULT (.*)$")
    check(m is not None, "the test page reports")
    r = json.loads(m.group(1)) if m else {}
    check(r.get("error") is None, f"the test page ran without error ({r.get('error')})")
    check(r.get("shellFlag") is True and r.get("apiKeys") == "Channel,invoke,listen" and r.get("frozen"),
          "window.__TELV_SHELL__ and a frozen __TELV__ with exactly invoke, Channel, listen")
    check(r.get("version") == "0.1.7", 'plugin:app|version answers "0.1.7"')
    check(isinstance(r.get("updateCheck"), dict) and "available" in r["updateCheck"], "update_check is granted")
    check(r.get("windowClose") is not None, "plugin:window|close is refused")
    check(r.get("updaterCheck") is not None, "the updater's own check is refused")
    check(r.get("openFile") is not None, "the opener refuses a file: address")
    check(r.get("accountStatus") == {"user": None, "access": {"state": "error", "code": "keychain_unavailable"}},
          "account_status answers keychain_unavailable without a keyring")
    check("missing required key body" in (r.get("appCallNoBody") or ""), "app_call without body is refused")
    check(r.get("noKey") == 403 and r.get("wrongKey") == 403, "calls without the key or with a wrong key get 403")
    check(r.get("sessionStorage") == "1" and r.get("pushState") == "/__test__/pushed", "sessionStorage and pushState work")
    check(r.get("secure") is True and r.get("highlight") is True, "secure context (randomUUID) and the Highlight API")
    check(r.get("remoteFetch") is not None and (r.get("remoteFetchViolation") or "").startswith("connect-src"),
          f"the policy blocks fetches to the network ({r.get('remoteFetchViolation')})")
    check("too large" in (r.get("bigBody") or "") and (r["afterBigMs"] if isinstance(r.get("afterBigMs"), (int, float)) else 1e9) < 50,
          f"a 200 MB body is refused ({r.get('bigBody')}, {r.get('bigBodyMs')} ms) and the next call answers "
          f"in under 50 ms ({r.get('afterBigMs')} ms)")
    b = r.get("burst") or {}
    check(b.get("got") == 10000 and b.get("inOrder") is True, "10,000 channel messages arrive complete and in order")

    err = "\n".join(a.stderr)
    check("refused a call: no bridge key" in err and "refused a call: wrong bridge key" in err,
          "the shell refuses keyless and wrong-key calls")
    check("dispatch keychain_retry" not in err, "a refused call never runs")
    check("dispatch tutor_attachment: 3 raw bytes 010203, x-kind=image, x-name=a.png, x-type=image/png" in err
          and r.get("rawEcho") is None, "a raw-bytes call of tutor_attachment reaches its body with its three headers")
    check("refused a call: the body is too large" in err and "209715200 raw bytes" not in err,
          "the oversized body is refused by the shell and reaches no command")
    check("refused plugin:window|close" in err, "the access-control list refuses plugin:window|close")
    check("dispatch update_check" in err, "update_check runs")
    check(r.get("windowOpen") is True, "window.open opens nothing")
    check(err.count("dispatch plugin:opener|open_url") == 1, "a clicked tel: link reaches the opener, a file: link does not")
    check("telv-asset request: ABC/my%20fig.png" in err and "telv-blob request: ab%2Fcd.jpg" in err,
          "scheme responders get the request path undecoded, without leading slashes")

    ids = run(["xdotool", "search", "--name", "^Telv$"]).split()
    check(len(ids) == 1, f"exactly one window titled Telv ({ids})")
    if ids:
        geo = run(["xdotool", "getwindowgeometry", ids[0]])
        check("1280x832" in geo, f"the window is 1280x832 ({geo.strip().splitlines()[-1] if geo else ''})")
        hints = run(["xprop", "-id", ids[0], "WM_NORMAL_HINTS"])
        check("minimum size: 960 by 640" in hints, "its size hints give a minimum of 960 by 640")
        # The icon as the window manager reads it: width, height, then one ARGB number per pixel.
        icon = [int(v) for v in re.findall(r"\d+", run(["xprop", "-id", ids[0], "-notype", "-f", "_NET_WM_ICON",
                                                         "32c", " $0+", "_NET_WM_ICON"]))]
        pixels = icon[2:2 + 32 * 32]
        # The mark's peak in the accent colour #7a2e2a fills a good part of it; its corners are clear.
        peak = sum(1 for p in pixels if p >> 24 == 0xff and all(
            abs((p >> shift & 0xff) - want) <= 8 for shift, want in ((16, 0x7a), (8, 0x2e), (0, 0x2a))))
        check(icon[:2] == [32, 32] and len(pixels) == 1024 and pixels[0] >> 24 == 0 and peak >= 40,
              f"the window carries the program's 32 x 32 icon ({icon[:2]}, {peak} pixels of the peak)")

    _, m = a.wait_for(r"TELV-OTHER (.*)$")
    o = json.loads(m.group(1)) if m else {}
    check(o.get("error") is None, f"the second page ran without error ({o.get('error')})")
    root = o.get("root") or {}
    check(root.get("status") == 200 and (root.get("type") or "").startswith("text/html") and
          (root.get("csp") or "").startswith("default-src 'self'; script-src 'self'"), f"/ answers the page with the policy ({root})")
    development = "script-src 'self' 'unsafe-inline'" in (root.get("csp") or "")
    check(r.get("inlineScript") == ("ran" if development else "blocked"),
          "the policy header blocks inline scripts (the development policy allows them)")
    check(o.get("studyIsIndex") is True and o.get("handoutIsIndex") is True, "/study and /handouts/x answer index.html")
    f = o.get("frame") or {}
    err = "\n".join(a.stderr)
    check(f.get("telv") == "undefined" and f.get("parent") == "blocked" and f.get("fetch") in (400, "failed")
          and "refused app_call not allowed for a page of another origin" in err,
          f"a frame of another origin with the right key reaches no command: the origin check refuses it ({f})")
    check(o.get("stayed") is True, "a navigation away from the page's origin is refused")
    fingerprint_a = re.search(r"bridge key: (\d+) characters, fingerprint (\w+)", err)

    # A second launch with a deep link ends at once and hands the link to the first.
    url = "telv://auth/callback?code=abc&s=xyz"
    second = subprocess.run([TELV, url], env=env, capture_output=True, text=True, timeout=30)
    check(second.returncode == 0, "the second launch exits with status 0")
    _, m = a.wait_for(r"TELV-DEEPLINK (.*)$", timeout=20)
    check(m is not None and json.loads(m.group(1)) == [url], 'the first instance receives "deep-link://new-url"')
    if m is None:
        print("\n".join(a.stderr[-10:]))
    time.sleep(0.5)
    check('window "main" presented' in "\n".join(a.stderr), "the first instance presents its window")

    # A link longer than any fixed read buffer, and a launch while idle connections sit on the
    # socket: each is taken by the running window, and the launch ends with 0.
    long_url = "telv://auth/callback?code=" + "a" * (120 * 1024) + "&s=long"
    second = subprocess.run([TELV, long_url], env=env, capture_output=True, text=True, timeout=30)
    _, m = a.wait_for(r"TELV-DEEPLINK (.*)$", timeout=20)
    check(second.returncode == 0 and m is not None and json.loads(m.group(1)) == [long_url],
          f"a 120 KB link reaches the running window whole, and its launch exits 0 ({second.returncode})")
    sock = os.path.join(env["XDG_RUNTIME_DIR"], "dev.ostrevane.telv.desktop", "instance.sock")
    idle = []
    for _ in range(3):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.connect(sock)
        idle.append(c)
    started = time.monotonic()
    second = subprocess.run([TELV, url + "&idle=1"], env=env, capture_output=True, text=True, timeout=30)
    took = time.monotonic() - started
    _, m = a.wait_for(r"TELV-DEEPLINK (.*)$", timeout=20)
    for c in idle:
        c.close()
    check(second.returncode == 0 and took < 2 and m is not None and json.loads(m.group(1)) == [url + "&idle=1"],
          f"three idle connections on the socket do not hold up a launch ({second.returncode}, {took:.2f} s)")
    ids = run(["xdotool", "search", "--name", "^Telv$"]).split()
    check(len(ids) == 1 and a.proc.poll() is None, f"still one window titled Telv, the first program's ({ids})")
    check(a.stop() == 0, "the first instance exits cleanly")

    # The embedded interface itself runs under the release policy and reaches the bridge.
    w = Telv(env, ["--trace"])
    _, m = w.wait_for(r"\[telv-bridge\] dispatch (\S+)", timeout=60)
    check(m is not None, f"the embedded interface calls the bridge ({m.group(1) if m else 'no call'})")
    violations = [l for l in w.stderr if "SECURITY ERROR" in l or "JS ERROR" in l]
    check(not violations, f"the embedded interface runs without policy violations or script errors ({violations[:2]})")
    w.stop()

    c = Telv(env, ["--test-page", PAGES])
    _, m = c.wait_for(r"TELV-RESULT (.*)$")
    rc = json.loads(m.group(1)) if m else {}
    check(rc.get("storedBefore") == "1", "localStorage of the page's origin persists across restarts")
    fingerprint_c = re.search(r"bridge key: (\d+) characters, fingerprint (\w+)", "\n".join(c.stderr))
    check(fingerprint_a and fingerprint_c and fingerprint_a.group(1) == "20" and fingerprint_c.group(1) == "20" and
          fingerprint_a.group(2) != fingerprint_c.group(2), "two starts use different 20-character keys")
    c.stop()

    menu_by_keys(env)


def menu_by_keys(env):
    """Enter pressed on a menu item that links outside, as real key events through the X server."""
    t = Telv(env, ["--test-page", PAGES, "--test-start", "menu.html"])
    _, m = t.wait_for(r"TELV-MENU-READY (.*)$")
    check(m is not None and m.group(1) == "true", "the menu page holds focus on its outside link")
    ids = run(["xdotool", "search", "--name", "^Telv$"]).split()
    if ids:
        run(["xdotool", "windowfocus", "--sync", ids[0]])
        time.sleep(0.3)
        run(["xdotool", "key", "Return"])
    _, m = t.wait_for(r"TELV-MENU (.*)$", timeout=20)
    r = json.loads(m.group(1)) if m else {}
    check(r == {"handled": 1, "closed": True, "focus": "button"},
          f"Enter on the item runs its own handler once: the menu closes and focus returns to its button ({r})")
    t.stop()
    check("\n".join(t.stderr).count("dispatch plugin:opener|open_url") == 1, "the item's address reaches the opener once")


def bench(env):
    """Prints one line "TELV-BENCH {...}" with the window's figures."""
    figures = {}
    starts = []
    for _ in range(10):
        t = Telv(env, ["--trace"])
        at, _ = t.wait_for(r"\[telv-shell\] page loaded", timeout=60)
        if at:
            starts.append((at - t.started) * 1000)
        t.stop()
    starts.sort()
    if starts:
        figures["cold_start_ms_median"] = starts[len(starts) // 2]
    a = Telv(env, ["--test-page", PAGES, "--test-start", "index.html?bench"])
    _, m = a.wait_for(r"TELV-RESULT (.*)$", timeout=120)
    a.stop()
    if m:
        r = json.loads(m.group(1))
        figures["version_p50_ms"] = r["latency"]["p50"]
        figures["version_p99_ms"] = r["latency"]["p99"]
        figures["version_mean_ms"] = r["latency"]["mean"]
        figures["channel_messages_per_s"] = r["burst"]["got"] / (r["burst"]["ms"] / 1000.0)
        figures["reply_1mb_ms"] = r["bigReply"]["ms"]
    print("TELV-BENCH " + json.dumps(figures), flush=True)
    check(len(figures) == 6, "all figures measured")


if __name__ == "__main__":
    main()
