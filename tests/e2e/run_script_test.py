#!/usr/bin/env python3
"""The newcomer's road: `scripts/run` with an absolute TELV_BUILD_DIR, driven through the headless
twin (`scripts/run --headless`). The first run signs in through the fake backend's pages; the
second run opens signed in, because the fake kept its accounts and sessions under the user's
state directory. Its own output is a few lines that say what happens.

Run under tests/platform/with_keyring.sh (a private session bus with an unlocked keyring and a
throw-away HOME), so that the real keychain keeps the program's key between the two runs.
usage: run_script_test.py <source dir> <build dir>
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

SOURCE, BUILD = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def lines_of(stream):
    q = queue.Queue()

    def pump():
        for line in stream:
            q.put(line.rstrip("\n"))
        q.put(None)
    threading.Thread(target=pump, daemon=True).start()
    return q


def wait_for(q, seen, pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = q.get(timeout=max(0.05, end - time.monotonic()))
        except queue.Empty:
            return None
        if line is None:
            return None
        seen.append(line)
        if pred(line):
            return line
    return None


# Events reach only listeners, as in the window: the run listens for the account's status and also
# asks for it once, since the start-up event may come before the listener exists.
LISTEN = ('{"id":"listen","cmd":"plugin:event|listen","args":{"event":"account-status","handler":"__CHANNEL__:7"}}\n'
          '{"id":"status","cmd":"account_status","args":{}}\n')


def status_event(line):
    """The account status a line carries: a listened event, or the answer to the status call."""
    try:
        msg = json.loads(line)
    except ValueError:
        return None
    if "channel" in msg and isinstance(msg.get("message"), dict):
        msg = msg["message"]
        return msg["payload"] if msg.get("event") == "account-status" else None
    if msg.get("id") == "status" and isinstance(msg.get("ok"), dict):
        return msg["ok"]
    return None


def reply_to(line, id_):
    """The reply of call `id_` that a line carries, or nothing."""
    try:
        msg = json.loads(line)
    except ValueError:
        return None
    return msg if isinstance(msg, dict) and msg.get("id") == id_ else None


def descendants(pid):
    """The process ids below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def threads_named(pids, name):
    for pid in pids:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    if f.read().strip() == name:
                        return True
        except OSError:
            continue
    return False


def run_once(env, sign_in, args=(), ask=None, ask_after=0.0):
    """One run of scripts/run --headless with `args`; with `ask` (a path), the reply body of that
    app_call, made `ask_after` seconds after the account is signed in, is the fifth value returned."""
    p = subprocess.Popen([os.path.join(SOURCE, "scripts", "run"), "--headless", *args], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    asked = None
    out, err = lines_of(p.stdout), lines_of(p.stderr)
    out_seen, err_seen = [], []
    first = None
    player = False
    try:
        p.stdin.write(LISTEN)
        p.stdin.flush()
        first = wait_for(out, out_seen, lambda l: status_event(l) is not None, 600)
        first = status_event(first) if first else None
        player = threads_named(descendants(p.pid), "telv-audio")
        if not sign_in and first is not None and first.get("user") is None:
            # A stored session may still be being restored when the status is first asked for.
            later = wait_for(out, out_seen, lambda l: (status_event(l) or {}).get("user") is not None, 60)
            first = status_event(later) if later else first
        if sign_in:
            p.stdin.write('{"id":1,"cmd":"account_sign_in","args":{"provider":"google"}}\n')
            p.stdin.flush()
            done = wait_for(out, out_seen, lambda l: (status_event(l) or {}).get("user") is not None, 60)
            check(done is not None and status_event(done)["access"] == {"state": "ready"},
                  "the first run signs in through the fake backend's pages")
        if ask:
            time.sleep(ask_after)
            p.stdin.write(json.dumps({"id": "ask", "cmd": "app_call", "args": {"path": ask, "body": {}}}) + "\n")
            p.stdin.flush()
            reply = wait_for(out, out_seen, lambda l: reply_to(l, "ask") is not None, 300)
            ok = reply_to(reply, "ask").get("ok") if reply else None
            asked = (json.loads(ok) if isinstance(ok, str) else {}).get("body")
    finally:
        p.stdin.close()
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    while True:
        line = err.get(timeout=10)
        if line is None:
            break
        err_seen.append(line)
    if ask:
        return first, out_seen, err_seen, player, asked
    return first, out_seen, err_seen, player


def main():
    env = dict(os.environ)
    env["TELV_BUILD_DIR"] = BUILD  # absolute, as a newcomer may well give it
    env["XDG_STATE_HOME"] = os.path.join(env["HOME"], "state")
    env.pop("TELV_TEST_KEYCHAIN", None)

    first, _, err, player = run_once(env, sign_in=True)
    check(first == {"user": None, "access": {"state": "signed_out", "reason": None}},
          f"the first run starts signed out ({first})")
    check(player, 'the program runs the narration player\'s thread "telv-audio"')
    own = [l for l in err if l.startswith("[run]")]
    check(2 <= len(own) <= 5, f"scripts/run says what happens in a few lines ({own})")
    noise = [l for l in err if "npm" in l or "GLOB mismatch" in l or l.startswith("--")]
    check(not noise, f"no npm notices or configure chatter ({noise[:3]})")
    check(any("registered telv" in l for l in own) and
          os.path.exists(os.path.join(env["XDG_DATA_HOME"], "applications", "telv.desktop")),
          "it registers the telv: link handler and says so")
    icons = [os.path.join(env["XDG_DATA_HOME"], "icons", "hicolor", size, "apps", name)
             for size, name in (("16x16", "telv.png"), ("512x512", "telv.png"), ("scalable", "telv.svg"))]
    with open(os.path.join(env["XDG_DATA_HOME"], "applications", "telv.desktop")) as f:
        entry_lines = f.read().splitlines()
    check("Icon=telv" in entry_lines and all(os.path.exists(i) for i in icons),
          "the entry names the icon, which is installed in the user's hicolor theme")

    check(not [l for l in err if l.startswith("[telv-test-opener]")],
          "the test opener's report of a good hand-over stays out of the terminal")

    second, _, err2, _ = run_once(env, sign_in=False)
    building = [l for l in err2 if l.startswith("[run]") and "building" in l]
    check(not building, f"with nothing to build, the second run does not say it builds ({building})")
    check(second is not None and second.get("user", {}) and second["user"].get("email") == "learner@example.com"
          and second["access"] == {"state": "ready"}, f"the second run opens signed in ({second})")

    # --home-fixture: the signed-in account gets the three-year history when its database opens,
    # once; the next run opens with it and imports nothing, and keeps it past the start-up check of
    # the installed exams (the fixture's exam has no bundle files).
    for n, said, after in ((3, True, 0.0), (4, False, 5.0)):
        _, _, err_n, _, history = run_once(env, sign_in=False, args=("--home-fixture",), ask="local/history",
                                           ask_after=after)
        imported = [l for l in err_n if "home fixture of scale 1 imported" in l]
        check(bool(imported) == said, f"run {n} with --home-fixture {'imports' if said else 'does not import'} the history ({imported})")
        sessions = ((history or {}).get("page") or {}).get("sessions") or []
        check(bool(sessions) and all(x.get("id", "").startswith("fx-session-") for x in sessions),
              f"run {n}: the history lists the fixture's sessions ({len(sessions)})")

    r = subprocess.run([os.path.join(SOURCE, "scripts", "install-desktop-entry"), "--remove"], env=env,
                       capture_output=True, text=True)
    check(r.returncode == 0 and not os.path.exists(os.path.join(env["XDG_DATA_HOME"], "applications", "telv.desktop"))
          and not any(os.path.exists(i) for i in icons),
          "scripts/install-desktop-entry --remove undoes the registration and takes the icon away")
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
