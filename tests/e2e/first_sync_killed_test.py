#!/usr/bin/env python3
"""First sync survives being killed: a second device of an account whose 5,000 rows (a deck and
its cards, 200 of them with a picture) wait on telv-fake-backend is SIGKILLed at seeded moments of
its first_sync (during the data pass and during the picture cycles) and started again on the same
folders and the real keychain of a private session bus (run under tests/platform/with_keyring.sh).
The last first_sync answers "ok" with no picture pending, the library lists every card, the 200
pictures lie sealed under the account's pictures folder and no ".vtmp" is left behind.

usage: first_sync_killed_test.py <telv> <telv-fake-backend> <telv-test-opener> [seed]
"""
import json
import os
import random
import signal
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402
from sync_pull_headless_test import Fake, sign_in, wait_signed_in  # noqa: E402

SEED = int(sys.argv[4]) if len(sys.argv) > 4 else random.randrange(1 << 30)
USER = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01"  # the fake's one account
DECK = "7d3c2b1a-0f9e-4d8c-b7a6-958473625140"
ROWS = 5000
PICTURES = 200
KILLS = 4


def requests_to(fake, path):
    log = json.loads(urllib.request.urlopen(fake.origin + "/__fake/requests", context=fake.tls, timeout=60).read())
    return sum(1 for r in log if r["target"] == path)


def seed(fake):
    deck = {"id": DECK, "title": "Δέκα — thẻ học", "subjectName": "General", "topicName": "General",
            "createdAt": 1714550400000, "updatedAt": 1714550400000, "deletedAt": None}
    rows = [{"kind": "flashcardDecks", "id": DECK, "data": deck}]
    for n in range(ROWS - 1):
        card = {"id": f"card-{n:05d}", "deckId": DECK, "front": f"front {n}", "back": "back",
                "createdAt": 1714550400000 + n, "updatedAt": 1714550400000 + n}
        if n < PICTURES:
            # The picture's bytes are text, as the fake's hook takes them; the program only seals them.
            sha = fake.post("/__fake/sync/put-blob", {"user": USER, "text": f"picture {n} " * 40})["sha"]
            name = f"{DECK}/picture-{n:03d}.png"
            card["back"] = f"![]({name})"
            card["_files"] = {name: {"$blob": sha}}
        rows.append({"kind": "flashcards", "id": card["id"], "data": card})
    for i in range(0, len(rows), 1000):
        fake.post("/__fake/sync/put-rows", {"user": USER, "rows": rows[i:i + 1000]})


def device_env(f):
    env = dict(f.env)
    for var, sub in (("XDG_DATA_HOME", "data-2"), ("XDG_RUNTIME_DIR", "run-2")):
        env[var] = os.path.join(f.tmp, sub)
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    env.pop("TELV_TEST_KEYCHAIN", None)
    env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    return env


def pictures_dir(env):
    return os.path.join(env["XDG_DATA_HOME"], "dev.ostrevane.telv.desktop", "accounts", USER, "pictures")


def files_under(root):
    out = []
    for base, _, names in os.walk(root):
        out += [os.path.join(base, n) for n in names]
    return out


def main():
    print(f"seed {SEED}", flush=True)
    rng = random.Random(SEED)
    with started_fake("telv-first-sync-killed-") as f:
        fake = Fake(f.origin, f.ca)
        seed(fake)
        env = device_env(f)
        args = [TELV, "--headless", "--deployment", f.deployment]
        answer = None
        for k in range(KILLS + 1):
            twin = Twin(args, env)
            try:
                if k == 0:
                    sign_in(twin)
                else:
                    wait_signed_in(twin, f"restart {k} is still signed in")
                if k == KILLS:
                    for _ in range(10):
                        reply = twin.call("first_sync", None, 300)
                        answer = (reply or {}).get("ok")
                        if answer and answer.get("result") == "ok" and answer.get("pendingPictures") == 0:
                            break
                    break
                # A seeded moment: after the n-th page of the data pass or the n-th picture asked
                # for in this run, plus a seeded few milliseconds.
                target = rng.choice([("/v1/premium-sync-pull", 1), ("/v1/premium-sync-pull", 5),
                                     ("/v1/premium-blobs-download", 1), ("/v1/premium-blobs-download", 40),
                                     ("/v1/premium-blobs-download", 120)])
                jitter = rng.uniform(0, 0.05)
                before = requests_to(fake, target[0])
                i = twin.send("first_sync")
                done = None
                end = time.monotonic() + 120
                while time.monotonic() < end:
                    done = twin.until(lambda m: m.get("id") == i, 0.005)
                    if done is not None or requests_to(fake, target[0]) - before >= target[1]:
                        break
                if done is not None:
                    print(f"run {k}: first_sync answered {done.get('ok')} before {target} was reached", flush=True)
                    continue
                time.sleep(jitter)
                os.kill(twin.p.pid, signal.SIGKILL)
                twin.p.wait()
                print(f"run {k}: killed {jitter * 1000:.0f} ms after {target}", flush=True)
            finally:
                if twin.p.poll() is None:
                    twin.close()

        check(answer == {"result": "ok", "pendingPictures": 0, "suggestedExam": None},
              f"the last first_sync answers ok with nothing pending ({answer})")
        twin = Twin(args, env)
        try:
            wait_signed_in(twin, "the device is still signed in after the kills")
            reply = twin.call("app_call", {"path": "local/library", "body": {"shelf": "decks"}}, 60)
            body = (json.loads(reply["ok"]) if reply and "ok" in reply else {}).get("body") or {}
            decks = {d.get("id"): d.get("cardCount") for d in body.get("index", {}).get("decks", [])}
            check(decks.get(DECK) == ROWS - 1, f"the library lists the deck with all {ROWS - 1} cards ({decks})")
        finally:
            twin.close()
        files = files_under(pictures_dir(env))
        sealed = [p for p in files if not p.endswith(".vtmp")]
        check(len(sealed) == PICTURES, f"{PICTURES} pictures lie under the pictures folder ({len(sealed)})")
        check(all(open(p, "rb").read(7) == b"TELVV1\0" for p in sealed), "every picture file is sealed")
        check(not any(p.endswith(".vtmp") for p in files_under(env["XDG_DATA_HOME"])), "no .vtmp is left")
    exit_on_failures()


if __name__ == "__main__":
    main()
