#!/usr/bin/env python3
"""The personal library through the real program's headless twin, signed in through the fake
backend: a deck with two cards is listed, reviewed, graded and crammed; a test gets questions and
is finished.

usage: library_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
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


def main():
    tmp = tempfile.mkdtemp(prefix="telv-library-")
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    fake = subprocess.Popen([FAKE, "--https", "--tls-dir", os.path.join(tmp, "tls"), "--auth-key", AUTH_KEY],
                            stdout=subprocess.PIPE, text=True)
    try:
        origin = fake.stdout.readline().split()[1]
        ca = fake.stdout.readline().split()[1]
        deployment = os.path.join(tmp, "deployment.json")
        with open(deployment, "w") as f:
            json.dump({"backend_origin": origin, "auth_origin": origin, "auth_client_key": AUTH_KEY,
                       "sign_in_page": origin + "/auth/desktop", "tls_ca_file": ca}, f)
        env = dict(env, TELV_TEST_KEYCHAIN="memory", TELV_TEST_OPENER=OPENER, TELV_TEST_OPENER_TELV=TELV,
                   TELV_TEST_OPENER_CA=ca)
        library(env, deployment)
    finally:
        fake.terminate()
        fake.wait(timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


def library(env, deployment):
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

    next_id = [100]

    def call(path, body):
        next_id[0] += 1
        i = next_id[0]
        p.stdin.write(json.dumps({"id": i, "cmd": "app_call", "args": {"path": path, "body": body}}) + "\n")
        p.stdin.flush()
        reply = wait_for(lambda m: m.get("id") == i, timeout=30)
        got = json.loads(reply["ok"]) if reply and "ok" in reply else {}
        return got.get("status"), got.get("body")

    try:
        p.stdin.write('{"id":0,"cmd":"plugin:event|listen","args":{"event":"account-status","handler":"__CHANNEL__:7"}}\n')
        p.stdin.flush()
        wait_for(lambda m: m.get("id") == 0)
        p.stdin.write('{"id":1,"cmd":"account_sign_in","args":{"provider":"google"}}\n')
        p.stdin.flush()

        def signed_in(m):
            event = m.get("message") if "channel" in m else None
            return isinstance(event, dict) and event.get("event") == "account-status" and \
                event["payload"].get("user") is not None
        check(wait_for(signed_in) is not None, "signed in through the fake backend")

        op = "/api/telv/library/op"
        status, body = call(op, {"op": "deck.create", "title": "Cells", "subjectName": "General"})
        check(status == 200 and body.get("ok") is True, f"deck.create answers ok ({status} {body})")
        deck = (body or {}).get("id", "")
        cards = []
        for front in ("Nucleus", "Ribosome"):
            status, body = call(op, {"op": "card.create", "deckId": deck, "front": front, "back": "organelle"})
            check(status == 200 and (body or {}).get("id", "").startswith(deck + "-c"), f"card.create {front} ({body})")
            cards.append((body or {}).get("id"))

        status, body = call("local/library", {"shelf": "decks", "sel": deck})
        listed = [d for d in (body or {}).get("index", {}).get("decks", []) if d.get("id") == deck]
        check(status == 200 and len(listed) == 1 and listed[0].get("cardCount") == 2,
              f"local/library lists the deck with 2 cards ({listed})")
        detail = (body or {}).get("deck") or {}
        check([c.get("id") for c in detail.get("cards", [])] == cards, "the deck detail lists both cards in order")

        status, body = call("local/flashcards/review", {"deck": deck})
        queued = json.dumps(body)
        check(status == 200 and all(c in queued for c in cards), f"the review lists both cards ({status})")
        status, body = call("/api/telv/flashcards/grade", {"id": cards[0], "rating": 3, "lastReview": None})
        check(status == 200 and (body or {}).get("kind") == "ok", f"grading Good answers ok ({status} {body})")
        status, body = call("local/flashcards/cram", {"deck": deck})
        crammed = json.dumps(body)
        check(status == 200 and all(c in crammed for c in cards), f"cram lists both cards ({status})")

        status, body = call(op, {"op": "test.create", "title": "Quiz", "subjectName": "General"})
        check(status == 200, f"test.create ({status} {body})")
        test = (body or {}).get("id", "")
        status, body = call("local/library/test", {"id": test})
        version = ((body or {}).get("detail") or {}).get("version", "")
        check(status == 200 and len(version) == 32, f"local/library/test gives the version ({status})")
        items = [{"type": "single", "stem": "2 + 2?", "options": [{"text": "4", "isCorrect": True},
                                                                  {"text": "5", "isCorrect": False}]}]
        status, body = call(op, {"op": "test.questions", "id": test, "version": version, "labelStyle": "letter",
                                 "items": items})
        check(status == 200 and body == {"ok": True, "id": test}, f"test.questions ({status} {body})")
        status, body = call("local/library/test", {"id": test})
        version = ((body or {}).get("detail") or {}).get("version", "")
        status, body = call("/api/telv/library/test-finish", {"id": test, "version": version, "picks": [[0]]})
        check(status == 200 and (body or {}).get("attemptCount") == 1 and (body or {}).get("correct") == 1,
              f"test-finish records the attempt ({status} {body})")
    finally:
        p.stdin.close()
        p.wait(timeout=30)


if __name__ == "__main__":
    main()
