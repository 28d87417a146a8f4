#!/usr/bin/env python3
"""app_call through the headless twin: the guards in front of every route.

usage: headless_app_call_test.py <telv>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TELV = sys.argv[1]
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
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
