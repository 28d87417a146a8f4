#!/usr/bin/env python3
"""This device's study data reaching another one through the real program's headless twins and
one telv-fake-backend, run under tests/platform/with_keyring.sh. Twin A (its own data and runtime
folders, the real keychain of a private session bus) saves a daily goal, a deck of 1,500 cards and
a picture; its sync_now is killed at seeded moments and A started again, until one sync_now
completes. The fake then holds the settings, the deck, every card and the picture's blob, and a
further sync_now of A pushes nothing. Twin B (folders of its own) signs in as the same user and
its sync_now shows the goal and the 1,500 cards.

usage: sync_push_headless_test.py <telv> <telv-fake-backend> <telv-test-opener> [seed]
"""
import base64
import hashlib
import json
import os
import random
import signal
import ssl
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402
from library_headless_test import tiny_png  # noqa: E402
from sync_pull_headless_test import screens, settled_sync_now, sign_in, wait_signed_in  # noqa: E402

SEED = int(sys.argv[4]) if len(sys.argv) > 4 else random.randrange(1 << 30)
CARDS = 1500
KILLS = 4


class Fake:
    def __init__(self, origin, ca):
        self.origin = origin
        self.tls = ssl.create_default_context(cafile=ca)

    def state(self, user):
        req = urllib.request.Request(self.origin + "/__fake/sync/state", data=json.dumps({"user": user}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        return json.loads(urllib.request.urlopen(req, context=self.tls, timeout=60).read())

    def log(self):
        return json.loads(urllib.request.urlopen(self.origin + "/__fake/requests", context=self.tls, timeout=60).read())

    def count(self, method, prefix):
        return sum(1 for r in self.log() if r["method"] == method and r["target"].startswith(prefix))


def twin_env(f, name, keyring):
    env = dict(f.env)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
        env[var] = os.path.join(f.tmp, f"{name}-{sub}")
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    if keyring:
        env.pop("TELV_TEST_KEYCHAIN", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    return env


def app_call(twin, path, body):
    reply = twin.call("app_call", {"path": path, "body": body}, timeout=60)
    got = json.loads(reply["ok"]) if reply and "ok" in reply else {}
    return got.get("status"), got.get("body")


def save_study_data(twin):
    status, _ = app_call(twin, "/api/telv/settings", {"fields": {"dailyGoal": 25}})
    check(status == 200, f"A saves a daily goal of 25 ({status})")
    op = "/api/telv/library/op"
    status, body = app_call(twin, op, {"op": "deck.create", "title": "Ύλη — bài học", "subjectName": "General"})
    deck = (body or {}).get("id", "")
    check(status == 200 and deck, f"A creates a deck ({status} {body})")
    png = tiny_png(9, 5)
    status, body = app_call(twin, "/api/telv/library/image",
                            {"kind": "deck", "id": deck, "data": base64.b64encode(png).decode()})
    path = (body or {}).get("path", "")
    check(status == 200 and path, f"A saves a picture for the deck ({status} {body})")
    # Sent all at once, answered in turn: the cards are written one job after another.
    ids = [twin.send("app_call", {"path": op, "body": {"op": "card.create", "deckId": deck, "front": f"front {n}",
                                                        "back": f"![]({path})" if n == 0 else f"back {n}"}})
           for n in range(CARDS)]
    pending = set(ids)
    ok = 0
    while pending:
        msg = twin.until(lambda m: m.get("id") in pending, 120)
        if msg is None:
            break
        pending.discard(msg["id"])
        got = json.loads(msg["ok"]) if "ok" in msg else {}
        ok += got.get("status") == 200 and (got.get("body") or {}).get("ok") is True
    check(ok == CARDS, f"A creates {CARDS} cards ({ok} answered ok)")
    return deck, hashlib.sha256(png).hexdigest()


def main():
    print(f"seed {SEED}", flush=True)
    rng = random.Random(SEED)
    with started_fake("telv-sync-push-") as f:
        fake = Fake(f.origin, f.ca)
        env_a = twin_env(f, "a", keyring=True)
        args = [TELV, "--headless", "--deployment", f.deployment]
        twin = Twin(args, env_a)
        try:
            user = sign_in(twin)
            deck, picture_sha = save_study_data(twin)
        finally:
            twin.close()

        completed = False
        for k in range(KILLS + 1):
            twin = Twin(args, env_a)
            try:
                wait_signed_in(twin, f"restart {k} of A is still signed in")
                pushes, puts = fake.count("POST", "/v1/premium-sync-push"), fake.count("PUT", "/storage/")
                uploads = fake.count("POST", "/v1/premium-blobs-upload")
                if k == KILLS:
                    reply = settled_sync_now(twin, 300)
                    completed = reply is not None and "ok" in reply
                    check(completed, "the last sync_now of A completes")
                else:
                    # A seeded moment: just after the n-th push request or the picture's upload of
                    # this run reached the fake, plus a seeded few milliseconds.
                    target = rng.choice([("push", 1), ("push", 2), ("push", 3), ("upload", 1)])
                    jitter = rng.uniform(0, 0.03)
                    i = twin.send("sync_now")
                    done = None
                    end = time.monotonic() + 120
                    while done is None and time.monotonic() < end:
                        done = twin.until(lambda m: m.get("id") == i, 0.005)
                        answer = (done or {}).get("ok") or {}
                        if done is not None and (answer.get("running") is not False or answer.get("last") is None):
                            # The start-up pass runs: the kill may still land in it, and a
                            # sync_now of its own follows it.
                            done = None
                            i = twin.send("sync_now")
                        if done is not None:
                            break
                        seen = (fake.count("POST", "/v1/premium-sync-push") - pushes if target[0] == "push"
                                else fake.count("POST", "/v1/premium-blobs-upload") - uploads)
                        if seen >= target[1]:
                            time.sleep(jitter)
                            break
                    if done is not None:
                        completed = "ok" in done
                        print(f"run {k}: sync_now completed before {target} was reached", flush=True)
                    else:
                        os.kill(twin.p.pid, signal.SIGKILL)
                        twin.p.wait()
                        print(f"run {k}: killed {jitter * 1000:.0f} ms after {target}: "
                              f"{fake.count('POST', '/v1/premium-sync-push') - pushes} push requests and "
                              f"{fake.count('PUT', '/storage/') - puts} uploads reached the fake", flush=True)
                if completed:
                    state = fake.state(user)
                    rows = {(r["kind"], r["id"]): r["data"] for r in state["rows"]}
                    settings = rows.get(("userSettings", "1"), {})
                    check(settings.get("row", {}).get("dailyGoal") == 25, "the fake holds the daily goal")
                    check(("flashcardDecks", deck) in rows, "the fake holds the deck")
                    cards = [d for (kind, _), d in rows.items() if kind == "flashcards" and d.get("deckId") == deck]
                    check(len(cards) == CARDS, f"the fake holds all {CARDS} cards ({len(cards)})")
                    files = [c["_files"] for c in cards if "_files" in c]
                    check(len(files) == 1 and list(files[0].values()) == [{"$blob": picture_sha}],
                          f"the picture's card names its blob ({files})")
                    check(picture_sha in state["blobs"], "the fake holds the picture's blob")
                    before = fake.count("POST", "/v1/premium-sync-push")
                    reply = twin.call("sync_now", None, 120)
                    check(reply is not None and "ok" in reply and fake.count("POST", "/v1/premium-sync-push") == before,
                          "a further sync_now of A sends no push")
                    break
            finally:
                if twin.p.poll() is None:
                    twin.close()

        b = Twin(args, twin_env(f, "b", keyring=False))
        try:
            sign_in(b)
            reply = settled_sync_now(b, 300)
            check(reply is not None and "ok" in reply, f"B's sync_now completes ({reply})")
            settings, decks, _ = screens(b)
            check(settings.get("dailyGoal") == 25, f"B shows the daily goal of 25 ({settings.get('dailyGoal')})")
            check(decks.get(deck) == CARDS, f"B lists A's deck with {CARDS} cards ({decks.get(deck)})")
        finally:
            b.close()
    exit_on_failures()


if __name__ == "__main__":
    main()
