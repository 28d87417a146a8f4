#!/usr/bin/env python3
"""app_call through the headless twin: the guards in front of every route, and the routing of a
signed-in account (signed in through the fake backend, with the test opener as the browser).

usage: headless_app_call_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TELV, FAKE, OPENER = sys.argv[1:4]
AUTH_KEY = "telv-e2e-publishable-key-0000000000000000000"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def run_calls(env, calls):
    """Sends the calls (path, body) after a first account_status and returns their replies."""
    p = subprocess.Popen([TELV, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    lines = ['{"id":0,"cmd":"account_status","args":{}}']
    for i, (path, body) in enumerate(calls, start=1):
        lines.append(json.dumps({"id": i, "cmd": "app_call", "args": {"path": path, "body": body}}))
    out, _ = p.communicate("\n".join(lines) + "\n", timeout=60)
    replies = {}
    for l in out.splitlines():
        if l.strip():
            m = json.loads(l)
            if "id" in m:
                replies[m["id"]] = m
    return [replies.get(i, {}).get("ok") for i in range(1, len(calls) + 1)]


def main():
    tmp = tempfile.mkdtemp(prefix="telv-localapi-")
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    paths = [("local/home", {}), ("no/such/path", None), ("", {}), ("LOCAL/HOME", {}), ("/api/telv/settings", [])]
    try:
        closed = run_calls(dict(env, TELV_TEST_KEYCHAIN="unavailable"), paths)
        for (path, _), reply in zip(paths, closed):
            check(reply == '{"status":503,"body":{"error":"keychain_unavailable"}}',
                  f"secret store closed: {path!r} answers exactly 503 keychain_unavailable ({reply})")
        signed_out = run_calls(dict(env, TELV_TEST_KEYCHAIN="memory"), paths)
        for (path, _), reply in zip(paths, signed_out):
            check(reply == '{"status":401,"body":{"error":"signed_out"}}',
                  f"signed out: {path!r} answers 401 signed_out ({reply})")
        signed_in_routing(tmp, env)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


def signed_in_routing(tmp, env):
    fake = subprocess.Popen([FAKE, "--https", "--tls-dir", os.path.join(tmp, "tls"), "--auth-key", AUTH_KEY],
                            stdout=subprocess.PIPE, text=True)
    try:
        origin = fake.stdout.readline().split()[1]
        ca = fake.stdout.readline().split()[1]
        update_key = fake.stdout.readline().split()[1]
        deployment = os.path.join(tmp, "deployment.json")
        with open(deployment, "w") as f:
            json.dump({"backend_origin": origin, "auth_origin": origin, "auth_client_key": AUTH_KEY,
                       "sign_in_page": origin + "/auth/desktop", "tls_ca_file": ca,
                       "update_endpoint": origin + "/desktop/latest.json", "update_public_key": update_key}, f)
        env = dict(env, TELV_TEST_KEYCHAIN="memory", TELV_TEST_OPENER=OPENER, TELV_TEST_OPENER_TELV=TELV,
                   TELV_TEST_OPENER_CA=ca, XDG_DATA_HOME=os.path.join(tmp, "data-signed-in"))
        os.makedirs(env["XDG_DATA_HOME"], mode=0o700, exist_ok=True)
        p = subprocess.Popen([TELV, "--headless", "--deployment", deployment], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)

        def wait_for(pred, timeout=60):
            end = time.time() + timeout
            while time.time() < end:
                line = p.stdout.readline()
                if not line:
                    return None
                msg = json.loads(line)
                if pred(msg):
                    return msg
            return None

        # Events reach only listeners, as in the window.
        p.stdin.write('{"id":0,"cmd":"plugin:event|listen","args":{"event":"account-status","handler":"__CHANNEL__:7"}}\n')
        p.stdin.flush()
        wait_for(lambda m: m.get("id") == 0)
        p.stdin.write('{"id":1,"cmd":"account_sign_in","args":{"provider":"google"}}\n')
        p.stdin.flush()

        def signed_in(m):
            event = m.get("message") if "channel" in m else None
            return isinstance(event, dict) and event.get("event") == "account-status" and \
                event["payload"].get("user") is not None
        status = wait_for(signed_in)
        check(status is not None, "signed in through the fake backend")
        cases = [("LOCAL/HOME", {}, '{"status":501,"body":{"error":"unavailable"}}'),
                 ("local/home/", {}, '{"status":501,"body":{"error":"unavailable"}}'),
                 ("local/tutorx", {}, '{"status":501,"body":{"error":"unavailable"}}'),
                 ("local/session", {"id": ""}, '{"status":400,"body":{"error":"invalid_field","reason":"id"}}'),
                 ("local/credits", {}, '{"status":200,"body":{"balance":25}}'),
                 ("/api/telv/delete-account", {"confirm": "Confirm"}, '{"status":400,"body":{"error":"invalid_body"}}'),
                 ("/api/telv/settings", {"fields": {"theme": "blue"}},
                  '{"status":400,"body":{"error":"invalid_field","reason":"theme"}}'),
                 ("/api/telv/settings", {"fields": {"theme": "dark", "dailyGoal": 25}}, '{"status":200,"body":{"ok":true}}'),
                 # The fields come back in the order sent, as through the window's bridge.
                 ("local/settings", {}, '{"status":200,"body":{"settings":{"theme":"dark","dailyGoal":25}}}'),
                 ("/api/telv/handout-marks", {"op": "add", "handoutId": "0a1b2c3d-0000-4000-8000-00000000000a",
                                              "blockId": "p1", "path": "text", "start": 0, "end": 3, "color": 1},
                  '{"status":404,"body":{"error":"not_found"}}')]
        for i, (path, body, want) in enumerate(cases, start=10):
            p.stdin.write(json.dumps({"id": i, "cmd": "app_call", "args": {"path": path, "body": body}}) + "\n")
            p.stdin.flush()
            reply = wait_for(lambda m, i=i: m.get("id") == i, timeout=30)
            got = reply.get("ok") if reply else None
            check(got == want, f"signed in: {path!r} answers {want} ({got})")
        p.stdin.close()
        p.wait(timeout=30)
    finally:
        fake.terminate()
        fake.wait(timeout=30)


if __name__ == "__main__":
    main()
