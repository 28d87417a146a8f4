#!/usr/bin/env python3
"""Study data follows the user to a second device with no sync_now from either: two headless twins
of the real program (each with its own data and runtime folders) and one telv-fake-backend. A signs
in and saves a daily goal; the pass that the save starts pushes the settings row. B signs in later:
the pass that its sign-in starts says "running" and then that it pulled that one row and changed
data, and B's settings screen shows the goal.

usage: sync_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402


def twin_env(f, name):
    env = dict(f.env)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
        env[var] = os.path.join(f.tmp, f"{name}-{sub}")
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    return env


def statuses(twin, until_pred, timeout, seen):
    """sync-status payloads seen until one meets `until_pred` (or the time is up)."""
    twin.until(lambda m: m.get("event") == "sync-status" and until_pred(m["payload"]), timeout, seen)
    return [m["payload"] for m in seen if m.get("event") == "sync-status"]


def sign_in(twin, seen):
    twin.listen("account-status", 7)
    twin.listen("sync-status", 8)
    twin.send("account_sign_in", {"provider": "google"})
    signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60, seen)
    check(signed is not None, "the user signs in through the fake's pages")


def ended(payload):
    return payload.get("running") is False and payload.get("last") is not None


def main():
    with started_fake("telv-sync-") as f:
        args = [TELV, "--headless", "--deployment", f.deployment]
        a = Twin(args, twin_env(f, "a"))
        try:
            seen = []
            sign_in(a, seen)
            # The pass that the sign-in started ends before the change, so the change's own pass runs.
            first = statuses(a, ended, 60, seen)
            check(bool(first) and ended(first[-1]), f"A's sign-in pass ends ({first})")
            reply = a.call("app_call", {"path": "/api/telv/settings", "body": {"fields": {"dailyGoal": 25}}}, 60)
            got = json.loads(reply["ok"]) if reply and "ok" in reply else {}
            check(got.get("status") == 200, f"A saves a daily goal of 25 ({got})")
            seen = []
            after = statuses(a, ended, 60, seen)
            last = after[-1]["last"] if after else {}
            check(last.get("state") == "ok" and last.get("pushed") == 1, f"A's next pass pushes one row ({after})")
        finally:
            a.close()

        b = Twin(args, twin_env(f, "b"))
        try:
            seen = []
            sign_in(b, seen)
            statuses(b, ended, 60, seen)
            # Anything more would come at once: give it a moment to show.
            b.until(lambda m: False, 1.5, seen)
            got = [m["payload"] for m in seen if m.get("event") == "sync-status"]
            want_last = {"state": "ok", "pulled": 1, "pushed": 0, "would_push": 0, "refused": 0, "unavailable": 0,
                         "pending_pictures": 0}
            check(got == [{"running": True, "last": None, "changed": False},
                          {"running": False, "last": want_last, "changed": True}],
                  f"B's sign-in pass says running, then that it pulled one row and changed data ({got})")
            reply = b.call("app_call", {"path": "local/settings", "body": {}}, 60)
            body = (json.loads(reply["ok"]) if reply and "ok" in reply else {}).get("body") or {}
            goal = (body.get("settings") or {}).get("dailyGoal")
            check(goal == 25, f"B's settings screen shows the daily goal of 25 ({goal})")
        finally:
            b.close()
    exit_on_failures()


if __name__ == "__main__":
    main()
