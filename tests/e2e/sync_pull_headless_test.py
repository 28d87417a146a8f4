#!/usr/bin/env python3
"""Another device's study data reaching this one through the real program's headless twin: rows
written "by another device" on the fake backend (a settings change, decks with their cards, a
card whose back is a text over 65,536 bytes carried as a blob) come
down with one sync_now and show on the settings and library screens.

usage: sync_pull_headless_test.py <telv> <telv-fake-backend> <telv-test-opener> [rows]
"""
import json
import os
import ssl
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402

ROWS = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
DECKS = 40


def deck_doc(i):
    return {"id": f"deck-{i:03d}", "conversationId": None, "title": f"Δέκα {i} — thẻ học", "subjectId": None,
            "subjectName": "General", "topicId": None, "topicName": "General", "createdAt": 1714550400 + i,
            "isNew": False, "examCode": None, "sourceListingId": None, "sourceVersion": None,
            "publishedListingId": None, "publishedVersion": None, "publishedContentHash": None, "folderId": None,
            "updatedAt": 1714550400 + i, "deletedAt": None}


def card_doc(deck, n):
    return {"id": f"{deck}-c{n:05d}", "deckId": deck, "front": f"front {n}", "back": "back",
            "createdAt": 1714550400000 + n, "updatedAt": 1714550400000 + n}


def main():
    with signed_in_twin("telv-sync-pull-") as run:
        twin = run.twin
        tls = ssl.create_default_context(cafile=run.ca)

        def fake_post(path, body):
            req = urllib.request.Request(run.origin + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
            return json.loads(urllib.request.urlopen(req, context=tls, timeout=30).read())

        status = twin.call("account_status")
        user = (((status or {}).get("ok") or {}).get("user") or {}).get("id", "")
        check(bool(user), f"the twin knows its user ({status})")

        settings = {"row": {"dailyGoal": 45, "passingPercent": 80},
                    "versions": [{"fieldName": "dailyGoal", "updatedAt": 1714550400000},
                                 {"fieldName": "passingPercent", "updatedAt": 1714550400000}]}
        fake_post("/__fake/sync/put-row", {"user": user, "kind": "userSettings", "id": "1", "data": settings})
        rows = [{"kind": "flashcardDecks", "id": f"deck-{i:03d}", "data": deck_doc(i)} for i in range(DECKS)]
        cards_per_deck = {}
        for n in range(ROWS - DECKS - 2):
            deck = f"deck-{n % DECKS:03d}"
            cards_per_deck[deck] = cards_per_deck.get(deck, 0) + 1
            rows.append({"kind": "flashcards", "id": f"{deck}-c{n:05d}", "data": card_doc(deck, n)})
        # A back longer than a row may carry travels as a text blob.
        long_back = "ἀρχή " * 20000
        sha = fake_post("/__fake/sync/put-blob", {"user": user, "text": long_back})["sha"]
        long_card = dict(card_doc("deck-000", 99999), back={"$blob": sha})
        rows.append({"kind": "flashcards", "id": "deck-000-c99999", "data": long_card})
        cards_per_deck["deck-000"] += 1
        for i in range(0, len(rows), 1000):
            fake_post("/__fake/sync/put-rows", {"user": user, "rows": rows[i:i + 1000]})

        reply = twin.call("sync_now", None, 600)
        check(reply is not None and (reply.get("ok") or {}).get("running") is False,
              f"sync_now answers the idle status ({reply})")

        def call(path, body):
            r = twin.call("app_call", {"path": path, "body": body}, timeout=60)
            got = json.loads(r["ok"]) if r and "ok" in r else {}
            return got.get("status"), got.get("body")

        status, body = call("local/settings", {})
        text = json.dumps(body)
        check(status == 200 and '"dailyGoal": 45' in text and '"passingPercent": 80' in text,
              f"local/settings shows the other device's settings ({status} {text[:300]})")
        status, body = call("local/library", {"shelf": "decks"})
        listed = {d.get("id"): d.get("cardCount") for d in (body or {}).get("index", {}).get("decks", [])}
        check(status == 200 and listed == cards_per_deck,
              f"local/library lists every deck with its cards ({status} {sorted(listed.items())[:3]})")
        status, body = call("local/library", {"shelf": "decks", "sel": "deck-000"})
        check(status == 200 and long_back in json.dumps(body, ensure_ascii=False),
              "the card whose back came as a blob shows its whole text")
    exit_on_failures()


if __name__ == "__main__":
    main()
