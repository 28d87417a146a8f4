#!/usr/bin/env python3
"""The personal library through the real program's headless twin, signed in through the fake
backend: a deck with two cards is listed, reviewed, graded and crammed; a picture is saved for the
deck and a card naming it is accepted and shown through its telv-blob address; a test gets
questions and is finished.

usage: library_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import base64
import hashlib
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402


def main():
    with signed_in_twin("telv-library-") as run:
        library(run.twin)
    exit_on_failures()


def tiny_png(width, height):
    """A real PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x7a\x2e\x2a" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def library(twin):
    def call(path, body):
        reply = twin.call("app_call", {"path": path, "body": body}, timeout=30)
        got = json.loads(reply["ok"]) if reply and "ok" in reply else {}
        return got.get("status"), got.get("body")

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

    png = tiny_png(12, 7)
    status, body = call("/api/telv/library/image", {"kind": "deck", "id": deck, "data": base64.b64encode(png).decode()})
    path = (body or {}).get("path", "")
    check(status == 200 and sorted(body or {}) == ["path", "sha256"] and path.startswith(deck + "/") and
          path.endswith(".png") and body.get("sha256") == hashlib.sha256(png).hexdigest(),
          f"a picture saved for the deck answers its path and digest ({status} {body})")
    status, body = call(op, {"op": "card.create", "deckId": deck, "front": f"![]({path})", "back": "a picture"})
    check(status == 200 and (body or {}).get("ok") is True, f"a card naming the picture is accepted ({status} {body})")
    cards.append((body or {}).get("id"))
    status, body = call("local/library", {"shelf": "decks", "sel": deck})
    shown = json.dumps((body or {}).get("deck") or {})
    check(status == 200 and f'"telv-blob://localhost/deck/{path}"' in shown,
          f"the deck's detail gives the picture's telv-blob address ({shown[:300]})")
    status, body = call(op, {"op": "card.create", "deckId": deck, "front": f"![]({deck}/not-saved.png)", "back": "x"})
    check(status != 200 or (body or {}).get("ok") is not True, f"a card naming an unsaved picture is refused ({status} {body})")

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


if __name__ == "__main__":
    main()
