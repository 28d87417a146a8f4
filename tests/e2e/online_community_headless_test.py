#!/usr/bin/env python3
"""The community catalogue through the headless twin against telv-fake-backend with "demo"
installed: the screen reads the fake's shelves, a sample deck copied into the library shows as
held, a listing reads, a deck of the user's own is published, listed as theirs and unpublished,
and a listing is reported once.

usage: online_community_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402
from online_reports_headless_test import Fake, local_call  # noqa: E402

SAMPLE_DECK = "d1a00000-0000-4000-8000-000000000001"
SAMPLE_PACK = "d1a00000-0000-4000-8000-000000000002"


def main():
    with signed_in_twin("telv-community-") as run:
        twin, fake = run.twin, Fake(run.origin, run.ca)

        def call(path, body):
            # The get may take its full 120 s.
            return local_call(twin, path, body, timeout=150)

        status, body = call("local/bayanihan", {})
        check(status == 200 and body.get("exam") is None and "main" not in body,
              f"without an exam the screen has no catalogue ({status} {body})")
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and "ok" in done, f"demo installs ({done})")

        status, body = call("local/bayanihan", {})
        main_ = (body or {}).get("main") or {}
        top = [l["id"] for l in (main_.get("data") or {}).get("top", [])]
        check(status == 200 and body["exam"]["code"] == "demo" and body["tab"] == "browse" and main_.get("ok") is True
              and SAMPLE_DECK in top, f"the shelves of demo list the samples ({status} {body})")
        exam_id = body["exam"]["id"] if status == 200 else ""
        asked = [r["target"] for r in fake.requests("/v1/community-shelves")]
        check(asked[-1:] == [f"/v1/community-shelves?exam_id={exam_id}&packs=1"], f"the shelves are asked as such ({asked})")

        status, body = call("local/bayanihan", {"q": "vital", "type": "flashcard"})
        items = [l["id"] for l in (body or {}).get("main", {}).get("data", {}).get("items", [])]
        check(status == 200 and items == [SAMPLE_DECK], f"a search finds the sample deck ({items})")

        status, body = call("local/bayanihan/listing", {"id": SAMPLE_PACK})
        check(status == 200 and body.get("ok") is True and body["data"].get("listing_type") == "deck_pack",
              f"one listing reads ({status} {body})")

        status, body = call("/api/telv/bayanihan/get", {"listingId": SAMPLE_DECK})
        check(status == 200 and body.get("status") == "added" and body.get("kind") == "deck",
              f"getting the sample deck adds it ({status} {body})")
        deck = (body or {}).get("id")
        status, body = call("local/bayanihan", {"tab": "library"})
        check(status == 200 and body["held"] == {SAMPLE_DECK: 1} and body["main"].get("ok") is True,
              f"the screen knows the copy it holds ({status} {body and body.get('held')})")
        asked = [r["target"] for r in fake.requests("/v1/community-catalog")]
        check(asked[-1] == f"/v1/community-catalog?exam_id={exam_id}&ids={SAMPLE_DECK}&limit=50&packs=1",
              f"the library tab asks for the held listings ({asked[-1:]})")
        status, body = call("local/library", {"shelf": "decks", "sel": deck})
        listed = [d for d in (body or {}).get("index", {}).get("decks", []) if d.get("id") == deck]
        check(status == 200 and len(listed) == 1 and listed[0].get("sourceListingId") == SAMPLE_DECK
              and listed[0].get("cardCount") == 3, f"the copy is in the library with its cards ({listed})")

        # Publishing what the backend holds only through sync: the pass before it brings it there.
        status, body = call("/api/telv/library/op", {"op": "deck.create", "title": "My cells", "subjectName": "General"})
        mine = (body or {}).get("id")
        call("/api/telv/library/op", {"op": "card.create", "deckId": mine, "front": "Nucleus", "back": "organelle"})
        status, body = call("/api/telv/bayanihan/publish", {"kind": "deck", "id": mine, "description": "d" * 2500})
        check(status == 200 and body.get("ok") is True, f"a deck of one's own is published ({status} {body})")
        listing = (body or {}).get("listingId", "")
        sent = json.loads(fake.requests("/v1/web-bayanihan-publish")[-1]["body"])
        check(len(sent.get("description", "")) == 2000, "the description sent is cut to 2,000 characters")
        status, body = call("local/bayanihan", {"tab": "mine"})
        check(status == 200 and [l["id"] for l in body["main"]["data"]["listings"]] == [listing],
              f"the listing shows under the user's own ({body and body.get('main')})")
        status, body = call("/api/telv/bayanihan/publish", {"kind": "test", "id": "no-such-test"})
        check(status == 404 and body == {"error": "not_found"}, f"publishing what sync never brought is 404 ({status} {body})")
        status, body = call("/api/telv/bayanihan/unpublish", {"listingId": listing})
        check(status == 200 and body == {"ok": True}, f"the listing is taken out ({status} {body})")
        status, body = call("/api/telv/bayanihan/unpublish", {"listingId": listing})
        check(status == 404 and body == {"error": "not_found"}, f"a second unpublish is 404 ({status} {body})")

        status, body = call("/api/telv/bayanihan/report", {"listingId": SAMPLE_PACK, "reason": "low_quality"})
        check(status == 200 and body.get("status") == "reported", f"a listing is reported ({status} {body})")
        status, body = call("/api/telv/bayanihan/report", {"listingId": SAMPLE_PACK, "reason": "low_quality"})
        check(status == 200 and body.get("status") == "already_reported", f"a second report is known ({status} {body})")
        status, body = call("/api/telv/bayanihan/report", {"listingId": SAMPLE_PACK, "reason": "Spam"})
        check(status == 400 and body == {"error": "invalid_body"}, f"an unlisted reason is refused ({status} {body})")
        status, body = call("/api/telv/bayanihan/other", {})
        check(status == 501, f"another community path is not served ({status} {body})")
    exit_on_failures()


if __name__ == "__main__":
    main()
