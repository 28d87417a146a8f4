#!/usr/bin/env python3
"""Start-up checks through the headless twin and the exit paths of start-up.

usage: headless_test.py <telv>
"""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TELV = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def main():
    tmp = tempfile.mkdtemp(prefix="telv-headless-")
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    # No Secret Service is reachable here (no session bus), so the keychain is unreadable.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    try:
        unreadable_keychain(env, "no Secret Service on the bus")
        unreadable_keychain(dict(env, TELV_TEST_KEYCHAIN="unavailable"), "a keychain whose reads fail")
        readable_keychain(dict(env, TELV_TEST_KEYCHAIN="memory"))
        keychain_retry(dict(env, TELV_TEST_KEYCHAIN="unavailable-first"))
        exit_paths(env, tmp)
        launch_flags(env)
        beside_a_running_instance(dict(env, TELV_TEST_KEYCHAIN="memory"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


def unreadable_keychain(env, how):
    p = subprocess.Popen([TELV, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    p.stdin.write('{"id":1,"cmd":"account_status","args":{}}\n')
    p.stdin.flush()
    time.sleep(5)  # the start-up unlock task has long finished by now
    p.stdin.write('{"id":2,"cmd":"app_call","args":{"path":"local/home","body":{}}}\n')
    out, _ = p.communicate(timeout=30)
    lines = [json.loads(l) for l in out.splitlines() if l.strip()]
    replies = {l["id"]: l for l in lines if "id" in l}
    check(p.returncode == 0, f"{how}: the headless twin ends when its input ends")
    check(out.splitlines()[0] == '{"id":1,"ok":{"user":null,"access":{"state":"error","code":"keychain_unavailable"}}}',
          f"{how}: account_status answers exactly the keychain_unavailable status")
    check(not any(l.get("event") == "account-status" for l in lines), f'{how}: no "account-status" event in the first 5 s')
    check(replies.get(2, {}).get("ok") == '{"status":503,"body":{"error":"keychain_unavailable"}}',
          f"{how}: app_call answers 503 keychain_unavailable")


def readable_keychain(env):
    p = subprocess.Popen([TELV, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    p.stdin.write('{"id":1,"cmd":"account_status","args":{}}\n')
    p.stdin.flush()
    time.sleep(1)
    out, _ = p.communicate(timeout=30)
    lines = [json.loads(l) for l in out.splitlines() if l.strip()]
    events = [l for l in lines if l.get("event") == "account-status"]
    signed_out = {"user": None, "access": {"state": "signed_out", "reason": None}}
    check(len(events) == 1 and events[0]["payload"] == signed_out,
          'an open secret store emits one "account-status" at start, signed out')
    check(any(l.get("id") == 1 and l.get("ok") == signed_out for l in lines), "account_status answers signed out")


def keychain_retry(env):
    p = subprocess.Popen([TELV, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    p.stdin.write('{"id":1,"cmd":"account_status"}\n')
    p.stdin.flush()
    time.sleep(0.5)
    p.stdin.write('{"id":2,"cmd":"keychain_retry"}\n{"id":3,"cmd":"keychain_retry"}\n')
    p.stdin.flush()
    time.sleep(0.5)
    out, _ = p.communicate(timeout=30)
    lines = [json.loads(l) for l in out.splitlines() if l.strip()]
    replies = {l["id"]: l.get("ok") for l in lines if "id" in l}
    signed_out = {"user": None, "access": {"state": "signed_out", "reason": None}}
    check(replies.get(1, {}).get("access", {}).get("code") == "keychain_unavailable"
          and replies.get(2) == signed_out and replies.get(3) == signed_out,
          "keychain_retry opens the store that start-up could not, and answers the new status")
    events = [l for l in lines if l.get("event") == "account-status"]
    check(len(events) == 1, 'the retry that opened the store emits "account-status" once, start-up none')


def exit_paths(env, tmp):
    bad = os.path.join(tmp, "bad.json")
    with open(bad, "w") as f:
        f.write('{"update_endpoint":"http://dl.example.org/desktop/latest.json"}')
    r = subprocess.run([TELV, "--headless", "--deployment", bad], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=30)
    check(r.returncode == 101 and "the generated context failed during creation" in r.stderr,
          f"a context build failure exits with status 101 ({r.returncode})")

    # Squeeze the address space until the 8 MiB stack of the context thread no longer fits: the
    # program must stop with its message rather than crash. Below that point the libraries do
    # not even load; above it the runtime's own threads fail instead.
    seen = False
    for limit_mb in range(160, 2048, 4):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_mb << 20, limit_mb << 20))
        r = subprocess.run([TELV, "--headless"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30, preexec_fn=limit)
        if "unable to create thread with 8MiB stack" in r.stderr:
            seen = True
            check(r.returncode == 101, "the context thread failure stops start-up")
            break
        if r.returncode == 0:
            break
    check(seen, '"unable to create thread with 8MiB stack" when the thread cannot be made')


def launch_flags(env):
    def run(*args):
        return subprocess.run([TELV, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30)
    r = run("--help")
    check(r.returncode == 0 and r.stdout.startswith("usage: telv") and "--deployment FILE" in r.stdout
          and not r.stderr, "--help prints the usage on stdout and exits 0")
    r = run("--version")
    check(r.returncode == 0 and r.stdout.strip() == "0.1.7", f"--version prints the version and exits 0 ({r.stdout!r})")
    for args, what in ((["--bogus"], "unknown option: --bogus"),
                       (["--headless", "--bogus"], "unknown option: --bogus"),
                       (["--help", "-x"], "unknown option: -x"),
                       (["https://example.org/"], "not a telv: link"),
                       (["some-file.txt"], "not a telv: link"),
                       (["telv://auth/callback?code=secret\udcff"], "a telv: link that is not UTF-8"),
                       (["--deployment"], "--deployment needs a value")):
        try:
            r = subprocess.run([TELV.encode()] + [a.encode("utf-8", "surrogateescape") for a in args], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired:
            check(False, f"{args} ends at once")
            continue
        check(r.returncode == 2 and what in err and "usage: telv" in err and not out and "secret" not in err,
              f"{args}: exit 2 with the reason and the usage on stderr ({r.returncode}, {err.splitlines()[:1]})")


def reply_line(p, id_):
    """Reads stdout until the reply with this id (events come first); False when it ends."""
    for line in p.stdout:
        if line.startswith('{"id":%d,' % id_):
            return True
    return False


def beside_a_running_instance(env):
    """A second program never runs beside the first: the headless twin refuses to, and a launch
    that cannot reach the running instance ends with its reason instead of running on."""
    first = subprocess.Popen([TELV, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        first.stdin.write('{"id":1,"cmd":"account_status"}\n')
        first.stdin.flush()
        check(reply_line(first, 1), "the first headless instance answers")

        r = subprocess.run([TELV, "--headless"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=30)
        check(r.returncode != 0 and "another instance is running" in r.stderr and not r.stdout,
              f"--headless beside a running instance says so and exits non-zero ({r.returncode}, {r.stderr.strip()!r})")

        # The running instance stops answering (stopped, hung): the launch must not run on.
        first.send_signal(signal.SIGSTOP)
        started = time.monotonic()
        r = subprocess.run([TELV, "telv://auth/callback?code=1&s=2"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
        first.send_signal(signal.SIGCONT)
        lines = r.stderr.strip().splitlines()
        check(r.returncode == 1 and len(lines) == 1 and "another instance is running, but" in lines[0] and took < 20,
              f"a launch the stopped instance cannot take ends with its reason in {took:.1f} s ({r.returncode}, {lines})")
        first.stdin.write('{"id":2,"cmd":"account_status"}\n')
        first.stdin.flush()
        check(reply_line(first, 2), "the first instance serves on")
    finally:
        first.stdin.close()
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()


if __name__ == "__main__":
    main()
