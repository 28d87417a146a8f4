#!/usr/bin/env python3
"""Sign-in end to end on one machine: the program, the fake backend as a process over HTTPS,
and the test opener in place of the browser, which follows the fake's redirects and hands the
"telv://auth/callback" link to a second launch of the program.

usage: e2e_sign_in_test.py <telv> <telv-fake-backend> <telv-test-opener> [--window PAGES]

Without --window the program runs as its headless twin, so the whole sign-in runs without a
display. With it the real window runs a test page from PAGES that signs in the way the
interface does (run inside `dbus-run-session -- xvfb-run -a`).
"""
import base64
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TELV, FAKE, OPENER = sys.argv[1:4]
PAGES = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--window" else None
AUTH_KEY = "telv-e2e-publishable-key-0000000000000000000"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Lines:
    """The lines of a stream, read on a thread so that waits can time out."""

    def __init__(self, stream):
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def wait_for(self, pred, timeout=30):
        for line in self.seen:
            if pred(line):
                return line
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.q.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if pred(line):
                return line
        return None


UPDATE_KEYS = {}


def start_fake(tmp):
    p = subprocess.Popen([FAKE, "--https", "--tls-dir", os.path.join(tmp, "tls"), "--auth-key", AUTH_KEY],
                         stdout=subprocess.PIPE, text=True)
    origin = p.stdout.readline().split()[1]
    ca = p.stdout.readline().split()[1]
    # The program's updater asks this fake, never the built-in download host.
    UPDATE_KEYS[origin] = p.stdout.readline().split()[1]
    return p, origin, ca


def fake_log(origin, ca):
    import ssl
    import urllib.request
    ctx = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen(origin + "/__fake/requests", context=ctx, timeout=10) as r:
        return json.loads(r.read())


def environment(tmp, origin, ca):
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env["TELV_TEST_KEYCHAIN"] = "memory"
    env["TELV_TEST_OPENER"] = OPENER
    env["TELV_TEST_OPENER_TELV"] = TELV
    env["TELV_TEST_OPENER_CA"] = ca
    deployment = os.path.join(tmp, "deployment.json")
    with open(deployment, "w") as f:
        json.dump({"backend_origin": origin, "auth_origin": origin, "auth_client_key": AUTH_KEY,
                   "sign_in_page": origin + "/auth/desktop", "tls_ca_file": ca,
                   "update_endpoint": origin + "/desktop/latest.json", "update_public_key": UPDATE_KEYS[origin]}, f)
    return env, deployment


def event_in(line, name):
    """The event `name` that a headless channel message carries, or None."""
    try:
        msg = json.loads(line)
    except ValueError:
        return None
    event = msg.get("message") if "channel" in msg else None
    return event if isinstance(event, dict) and event.get("event") == name else None


def signed_in(line):
    event = event_in(line, "account-status")
    return event is not None and event["payload"].get("user") is not None


def check_flow(origin, ca, status_line, stderr_text):
    log = fake_log(origin, ca)
    authorize = [r for r in log if r["target"].startswith("/auth/v1/authorize?")]
    check(len(authorize) == 1, f"the browser was sent to the authorize page once ({len(authorize)})")
    grants = [r for r in log if r["target"] == "/auth/v1/token?grant_type=pkce"]
    check(len(grants) == 1, f"the fake logged one pkce grant ({len(grants)})")
    if authorize and grants:
        pairs = urllib.parse.parse_qsl(authorize[0]["target"].split("?", 1)[1], keep_blank_values=True)
        keys = [k for k, _ in pairs]
        check(keys == ["provider", "redirect_to", "code_challenge", "code_challenge_method", "prompt"],
              f"authorize pairs in order: {keys}")
        values = dict(pairs)
        check(values.get("provider") == "google" and values.get("prompt") == "select_account"
              and values.get("code_challenge_method") == "s256", "provider google, s256, prompt select_account")
        check(values.get("redirect_to", "").startswith(origin + "/auth/desktop?s="), "redirect_to is the sign-in page with s")
        verifier = json.loads(grants[0]["body"]).get("code_verifier", "")
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        check(len(verifier) == 43 and digest == values.get("code_challenge"),
              "code_challenge is base64url(SHA-256(verifier)) of the exchanged verifier")
        headers = {k.lower(): v for k, v in grants[0]["headers"]}
        check(headers.get("apikey") == AUTH_KEY, "the grant carries the apikey")
    check(status_line is not None, '"account-status" carries the signed-in user')
    if status_line:
        payload = json.loads(status_line)["payload"]
        check(payload["user"]["email"] == "learner@example.com" and payload["access"] == {"state": "ready"},
              f"the user is signed in and ready: {payload}")
    check('window "main" presented' in stderr_text, "the window was presented")
    check("the second launch exited with 0" in stderr_text, "the second launch handed the link over and exited")
    for secret in [r["body"] for r in grants]:
        code = json.loads(secret).get("auth_code", "")
        check(code and code not in stderr_text, "the one-time code never reached stderr")


def headless_flow(tmp, origin, ca):
    env, deployment = environment(tmp, origin, ca)
    p = subprocess.Popen([TELV, "--headless", "--deployment", deployment], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out = Lines(p.stdout)
    err = Lines(p.stderr)
    try:
        # Events reach only listeners, as in the window: subscribe, then read the state once.
        p.stdin.write('{"id":"listen","cmd":"plugin:event|listen","args":{"event":"account-status",'
                      '"handler":"__CHANNEL__:7"}}\n')
        p.stdin.flush()
        check(out.wait_for(lambda l: l.startswith('{"id":"listen","ok":')) is not None, "the listener is registered")
        first = None
        for attempt in range(100):  # the start-up unlock may still be running
            p.stdin.write(f'{{"id":"s{attempt}","cmd":"account_status","args":{{}}}}\n')
            p.stdin.flush()
            reply = out.wait_for(lambda l, a=attempt: l.startswith(f'{{"id":"s{a}"'))
            first = json.loads(reply)["ok"] if reply else None
            if not first or first["access"].get("state") == "signed_out":
                break
            time.sleep(0.05)
        check(first is not None and first["access"] == {"state": "signed_out", "reason": None},
              f"after unlock the program reports a signed-out account ({first})")
        p.stdin.write('{"id":1,"cmd":"account_sign_in","args":{"provider":"Apple"}}\n')
        p.stdin.flush()
        apple = out.wait_for(lambda l: l.startswith('{"id":1'))
        check(apple is not None and json.loads(apple)["ok"]["access"]["state"] == "signed_out",
              '"Apple" is no provider and changes nothing')
        check(not [r for r in fake_log(origin, ca) if r["target"].startswith("/auth/v1/authorize")],
              '"Apple" opened nothing')
        p.stdin.write('{"id":2,"cmd":"account_sign_in","args":{"provider":"google"}}\n')
        p.stdin.flush()
        status = out.wait_for(signed_in, timeout=60)
        err.wait_for(lambda l: "the second launch exited" in l, timeout=30)
        err.wait_for(lambda l: 'presented' in l, timeout=10)
    finally:
        p.stdin.close()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    out.wait_for(lambda l: False, timeout=5)  # the rest of stdout, up to its end
    stderr_text = "\n".join(err.seen)
    stdout_text = "\n".join(out.seen)
    check('"deep-link://new-url"' not in stdout_text, "no event reached stdout unasked")
    for grant in [r["body"] for r in fake_log(origin, ca) if r["target"] == "/auth/v1/token?grant_type=pkce"]:
        code = json.loads(grant).get("auth_code", "")
        check(code and code not in stdout_text, "the one-time code never reached stdout")
    if status is not None:
        status = json.dumps(event_in(status, "account-status"))
    check_flow(origin, ca, status, stderr_text)


def window_flow(tmp, origin, ca):
    env, deployment = environment(tmp, origin, ca)
    env["NO_AT_BRIDGE"] = "1"
    p = subprocess.Popen([TELV, "--deployment", deployment, "--test-page", PAGES], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out = Lines(p.stdout)
    err = Lines(p.stderr)
    try:
        # The page's console lines arrive on the standard error stream.
        apple = err.wait_for(lambda l: "TELV-SIGNIN-APPLE " in l, timeout=60)
        check(apple is not None and '"signed_out"' in apple, f'"Apple" is no provider and changes nothing ({apple})')
        status = err.wait_for(lambda l: "TELV-SIGNIN-STATUS " in l and '"user":null' not in l, timeout=60)
        err.wait_for(lambda l: "the second launch exited" in l, timeout=30)
        err.wait_for(lambda l: "presented" in l, timeout=10)
        errors = [l for l in err.seen if "TELV-SIGNIN-ERROR" in l]
        check(not errors, f"the page ran without error {errors}")
    finally:
        p.terminate()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if status is not None:
        status = json.dumps({"event": "account-status", "payload": json.loads(status.split("TELV-SIGNIN-STATUS ", 1)[1])})
    check_flow(origin, ca, status, "\n".join(err.seen))


def main():
    tmp = tempfile.mkdtemp(prefix="telv-e2e-signin-")
    fake, origin, ca = start_fake(tmp)
    try:
        if PAGES:
            window_flow(tmp, origin, ca)
        else:
            headless_flow(tmp, origin, ca)
    finally:
        fake.terminate()
        fake.wait(timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
