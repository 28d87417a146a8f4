#!/usr/bin/env python3
"""Another device's study data reaching this one through the real program's headless twin: rows
written "by another device" on the fake backend (a settings change, decks with their cards, a
card whose back is a text over 65,536 bytes carried as a blob) come down with one sync_now and
show on the settings and library screens. Then a second data directory on the real keychain of a
private session bus (run under tests/platform/with_keyring.sh): its twin is killed at seeded
random moments of sync_now and started again; after the last sync_now it shows the same screens,
and no restart pulls from below the highest cursor sent before the kill.

usage: sync_pull_headless_test.py <telv> <telv-fake-backend> <telv-test-opener> [rows] [seed]
"""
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

ROWS = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else random.randrange(1 << 30)
DECKS = 40
KILLS = 5


def deck_doc(i):
    return {"id": f"deck-{i:03d}", "conversationId": None, "title": f"Δέκα {i} — thẻ học", "subjectId": None,
            "subjectName": "General", "topicId": None, "topicName": "General", "createdAt": 1714550400 + i,
            "isNew": False, "examCode": None, "sourceListingId": None, "sourceVersion": None,
            "publishedListingId": None, "publishedVersion": None, "publishedContentHash": None, "folderId": None,
            "updatedAt": 1714550400 + i, "deletedAt": None}


def card_doc(deck, n):
    return {"id": f"{deck}-c{n:05d}", "deckId": deck, "front": f"front {n}", "back": "back",
            "createdAt": 1714550400000 + n, "updatedAt": 1714550400000 + n}


class Fake:
    def __init__(self, origin, ca):
        self.origin = origin
        self.tls = ssl.create_default_context(cafile=ca)

    def post(self, path, body):
        req = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        return json.loads(urllib.request.urlopen(req, context=self.tls, timeout=60).read())

    def pull_cursors(self):
        log = json.loads(urllib.request.urlopen(self.origin + "/__fake/requests", context=self.tls, timeout=60).read())
        return [json.loads(r["body"]).get("cursor") for r in log if r["target"] == "/v1/premium-sync-pull"]


def seed_rows(fake, user):
    settings = {"row": {"dailyGoal": 45, "passingPercent": 80},
                "versions": [{"fieldName": "dailyGoal", "updatedAt": 1714550400000},
                             {"fieldName": "passingPercent", "updatedAt": 1714550400000}]}
    rows = [{"kind": "userSettings", "id": "1", "data": settings}]
    rows += [{"kind": "flashcardDecks", "id": f"deck-{i:03d}", "data": deck_doc(i)} for i in range(DECKS)]
    cards = {}
    for n in range(ROWS - DECKS - 2):
        deck = f"deck-{n % DECKS:03d}"
        cards[deck] = cards.get(deck, 0) + 1
        rows.append({"kind": "flashcards", "id": f"{deck}-c{n:05d}", "data": card_doc(deck, n)})
    # A back longer than a row may carry travels as a text blob.
    long_back = "ἀρχή " * 20000
    sha = fake.post("/__fake/sync/put-blob", {"user": user, "text": long_back})["sha"]
    rows.append({"kind": "flashcards", "id": "deck-000-c99999", "data": dict(card_doc("deck-000", 99999),
                                                                             back={"$blob": sha})})
    cards["deck-000"] += 1
    for i in range(0, len(rows), 1000):
        fake.post("/__fake/sync/put-rows", {"user": user, "rows": rows[i:i + 1000]})
    return cards, long_back


def screens(twin):
    def call(path, body):
        r = twin.call("app_call", {"path": path, "body": body}, timeout=60)
        got = json.loads(r["ok"]) if r and "ok" in r else {}
        return got.get("status"), got.get("body")

    _, settings = call("local/settings", {})
    _, library = call("local/library", {"shelf": "decks"})
    decks = {d.get("id"): d.get("cardCount") for d in (library or {}).get("index", {}).get("decks", [])}
    _, detail = call("local/library", {"shelf": "decks", "sel": "deck-000"})
    return (settings or {}).get("settings", {}), decks, json.dumps(detail, ensure_ascii=False)


def settled_sync_now(twin, timeout=600):
    """sync_now until one answers that a pass ended and none runs (the pass that sign-in or
    start-up began, still before its first event while it opens the database, ends first), then
    once more: the last reply is that of a pass of its own, begun after every earlier one ended."""
    end = time.monotonic() + timeout
    reply = None
    while time.monotonic() < end:
        reply = twin.call("sync_now", None, max(1, end - time.monotonic()))
        status = (reply or {}).get("ok") or {}
        if reply is None or (status.get("running") is False and status.get("last") is not None):
            break
        time.sleep(0.1)
    if reply is not None and "ok" in reply:
        reply = twin.call("sync_now", None, max(1, end - time.monotonic()))
    return reply


def sign_in(twin):
    twin.listen("account-status", 7)
    twin.send("account_sign_in", {"provider": "google"})
    signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
    check(signed is not None, "the user signs in through the fake's pages")
    return (signed or {}).get("payload", {}).get("user", {}).get("id", "")


def wait_signed_in(twin, what):
    """The session comes back from the keychain shortly after start."""
    user = None
    for _ in range(300):
        status = twin.call("account_status")
        user = ((status or {}).get("ok") or {}).get("user")
        if user is not None:
            break
        time.sleep(0.1)
    check(user is not None, what)


def main():
    print(f"seed {SEED}", flush=True)
    with started_fake("telv-sync-pull-") as f:
        fake = Fake(f.origin, f.ca)
        twin = Twin([TELV, "--headless", "--deployment", f.deployment], f.env)
        try:
            user = sign_in(twin)
            cards, long_back = seed_rows(fake, user)
            started = time.monotonic()
            reply = settled_sync_now(twin, 600)
            took = time.monotonic() - started
            check(reply is not None and (reply.get("ok") or {}).get("running") is False,
                  f"sync_now answers the idle status ({reply}) in {took:.1f} s")
            settings, decks, detail = screens(twin)
            check(settings.get("dailyGoal") == 45 and settings.get("passingPercent") == 80,
                  f"local/settings shows the other device's settings ({settings})")
            check(decks == cards, f"local/library lists every deck with its cards ({sorted(decks.items())[:3]})")
            check(long_back in detail, "the card whose back came as a blob shows its whole text")
        finally:
            twin.close()
        if os.environ.get("TELV_PRIVATE_KEYRING") == "1":
            killed(f, fake, took, (settings, decks, detail))
        else:
            print("skip the killed twin: not under with_keyring.sh", flush=True)
    exit_on_failures()


def killed(f, fake, took, want):
    # A second device: its own data directory, the real keychain that outlives a kill.
    env = dict(f.env)
    env.pop("TELV_TEST_KEYCHAIN", None)
    if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    env["XDG_DATA_HOME"] = os.path.join(f.tmp, "data-2")
    os.makedirs(env["XDG_DATA_HOME"], mode=0o700, exist_ok=True)
    rng = random.Random(SEED)
    args = [TELV, "--headless", "--deployment", f.deployment]
    signed_in = False
    highest = 0
    for k in range(KILLS + 1):
        twin = Twin(args, env)
        try:
            if not signed_in:
                sign_in(twin)
                signed_in = True
            else:
                wait_signed_in(twin, f"restart {k} is still signed in")
            sent_before = len(fake.pull_cursors())
            if k == KILLS:
                reply = settled_sync_now(twin, 600)
                check(reply is not None and "ok" in reply, "the last sync_now completes")
                after = fake.pull_cursors()[sent_before:]
                check(bool(after) and min(after) >= highest,
                      f"the last run pulls from {after[:1]}, not below {highest}")
                got = screens(twin)
                check(got[0] == want[0] and got[1] == want[1] and got[2] == want[2],
                      "after the kills the screens are the same as on the first device")
                break
            delay = rng.uniform(0.05, max(0.1, took))
            twin.send("sync_now")
            time.sleep(delay)
            os.kill(twin.p.pid, signal.SIGKILL)
            twin.p.wait()
            cursors = fake.pull_cursors()[sent_before:]
            first = cursors[0] if cursors else None
            check(first is None or first >= highest,
                  f"kill {k + 1} at {delay:.2f} s: its first pull starts at {first}, not below {highest}")
            # A run asks for the next page while it applies the one before, so what it surely kept is
            # the page before its last request (and the cursor it started from).
            asked = sorted(c for c in cursors if isinstance(c, int))
            highest = max([highest] + asked[:1] + asked[-2:-1])
        finally:
            if twin.p.poll() is None:
                twin.close()


if __name__ == "__main__":
    main()
