#!/usr/bin/env python3
"""Guided quizzes and duels through the headless twin against telv-fake-backend with the sample
exam "demo": the tutor's quiz read, answered and finished with local pictures once demo is
installed, its session pulled by the pass after the finish; a ranked duel against the fake's bot
followed over the event feed to its result and recorded.

usage: online_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402
from tutor_stream_headless_test import Fake, app_call, wait_for  # noqa: E402

PULL = "/v1/premium-sync-pull"
SIGNED = "/storage/v1/object/sign/telv-content-assets/"


def strings(v):
    if isinstance(v, dict):
        for x in v.values():
            yield from strings(x)
    elif isinstance(v, list):
        for x in v:
            yield from strings(x)
    elif isinstance(v, str):
        yield v


def signed_and_local(body):
    s = list(strings(body))
    return [x for x in s if SIGNED in x], [x for x in s if x.startswith("telv-asset://")]


def guided_before_install(twin, fake):
    r = app_call(twin, "local/quiz", {"id": "not-a-uuid"})
    check(r == {"status": 404, "body": {"error": "not_found"}} and not fake.requests("/v1/web-quiz"),
          f"an id that is no local quiz and no UUID is not found, and nothing is asked ({r})")
    offer = app_call(twin, "/api/telv/tutor/quiz", {"conversationId": "c-1", "toolCallId": "call-1", "exam": None})
    quiz = (offer.get("body") or {}).get("quizId")
    check(offer.get("status") == 200 and offer["body"].get("status") == "ok" and quiz,
          f"the tutor offers a guided quiz ({offer})")
    r = app_call(twin, "local/quiz", {"id": quiz})
    body = r.get("body") or {}
    signed, local = signed_and_local(body)
    check(r.get("status") == 200 and "access" not in body and body.get("guided", {}).get("toolCallId") == "call-1"
          and signed and not local,
          f"demo not installed: the quiz comes without \"access\" and keeps its signed links ({len(signed)}, {local})")
    return quiz


def guided_installed(twin, fake, quiz):
    r = app_call(twin, "local/quiz", {"id": quiz})
    body = r.get("body") or {}
    signed, local = signed_and_local(body)
    check(r.get("status") == 200 and not signed and local
          and all(x.startswith("telv-asset://localhost/demo/") and "?" not in x for x in local),
          f"demo installed: every picture is a local asset link ({signed}, {local})")
    item = body["items"][1]
    sent = len(fake.requests("/v1/web-quiz-answer"))
    r = app_call(twin, "/api/telv/quiz/answer",
                 {"id": quiz, "index": 1, "picks": [item["options"][0]["id"]], "submit": True})
    signed, local = signed_and_local(r.get("body"))
    check(r.get("status") == 200 and r["body"]["item"]["revealed"] is True and not signed and local,
          f"an answer is scored by the backend and its pictures are local too ({r})")
    check(len(fake.requests("/v1/web-quiz-answer")) == sent + 1, "the answer reached the backend once")
    r = app_call(twin, "/api/telv/quiz/answer", {"id": quiz, "index": 0, "picks": None, "flagged": True})
    last = json.loads(fake.requests("/v1/web-quiz-answer")[-1]["body"])
    check(r.get("status") == 200 and last == {"id": quiz, "index": 0, "flagged": True},
          f'"picks": null is not sent ({last})')

    pulls = len(fake.requests(PULL))
    r = app_call(twin, "/api/telv/quiz/finish", {"id": quiz, "tz": "x" * 65})
    last = json.loads(fake.requests("/v1/web-quiz-finish")[-1]["body"])
    check(r.get("status") == 200 and r["body"].get("status") == "finished" and last == {"id": quiz},
          f"the finish answers the result, a 65-byte tz left out ({last})")
    check(wait_for(lambda: len(fake.requests(PULL)) > pulls), "a sync pass follows the finish")
    check(wait_for(lambda: app_call(twin, "local/session", {"id": quiz}).get("status") == 200),
          "the pass brought down the session the backend recorded")
    r = app_call(twin, "/api/telv/quiz/answer", {"id": quiz, "index": 0, "submit": True})
    check(r == {"status": 409, "body": {"error": "locked"}}, f"a finished quiz is locked, without the reason ({r})")

    fake.script("/v1/web-quiz", body='{"a":' * 100000 + "1" + "}" * 100000, times=1)
    r = app_call(twin, "local/quiz", {"id": quiz})
    check(r == {"status": 500, "body": {"error": "failed"}}, f"a 100,000-deep quiz answers 500 failed ({r})")
    r = app_call(twin, "local/quiz", {"id": quiz})
    check(r.get("status") == 200, f"and the next read is served ({r.get('status')})")


def action(twin, body):
    return app_call(twin, "/api/telv/duel/action", body)


def duel(twin, fake):
    hub = app_call(twin, "local/duel", {})
    exam = (hub.get("body") or {}).get("exam") or {}
    check(hub.get("status") == 200 and exam.get("shortName") and hub["body"]["data"].get("enabled") is True
          and fake.requests("/v1/web-pvp")[-1]["target"] == "/v1/web-pvp?exam=" + exam.get("id", ""),
          f"the hub names the duel exam and carries the backend's data ({hub})")
    ladder = app_call(twin, "local/duel/ladder", {})
    check(ladder.get("status") == 200 and ladder["body"]["exam"] == exam and ladder["body"]["data"]["entries"],
          f"the ladder too ({ladder})")
    r = app_call(twin, "/api/telv/duel/other", {})
    check(r == {"status": 501, "body": {"error": "unavailable"}}, f"another path of the group is the router's ({r})")

    check(action(twin, {"action": "admission"}).get("body", {}).get("admitted") is True, "admitted")
    matched = action(twin, {"action": "enqueue", "exam": exam["id"], "junk": 1})
    match = (matched.get("body") or {}).get("matchId")
    check(matched.get("status") == 200 and match, f"the bot takes the ranked queue ({matched})")
    check(json.loads(fake.requests("/v1/web-pvp-action")[-1]["body"]) == {"action": "enqueue", "exam": exam["id"]},
          "only the listed keys are forwarded")
    twin_feed = twin.send("duel_events", {"body": {"token": "feed-1", "match_id": match}, "events": "__CHANNEL__:41"})
    action(twin, {"action": "confirm", "match_id": match, "accept": True})

    seen = []
    for index in range(3):
        view = {}
        end = time.monotonic() + 30
        while time.monotonic() < end:
            view = action(twin, {"action": "view", "match_id": match}).get("body") or {}
            if view.get("status") == "active" and view.get("index") == index and view.get("startsAt", 0) <= view.get("serverNow", 0):
                break
            time.sleep(0.2)
        q = app_call(twin, "/api/telv/duel/question", {"match_id": match, "index": index})
        signed, local = signed_and_local(q.get("body"))
        check(q.get("status") == 200 and q["body"].get("options") and not signed,
              f"question {index + 1} arrives with no signed link left ({q.get('status')}, {signed})")
        r = action(twin, {"action": "submit", "match_id": match, "index": index, "picks": [q["body"]["options"][0]["id"]]})
        check(r.get("status") == 200, f"question {index + 1} answered ({r})")
    done = twin.until(lambda m: m.get("id") == twin_feed, 60, seen)
    kinds = [m["data"].get("type") for m in seen if m.get("event") == "event" and isinstance(m.get("data"), dict)]
    check(done and done.get("ok") == {"ok": True} and "reveal" in kinds and kinds[-1] == "finished",
          f"the feed carries the match to its result and ends ({done}, {kinds})")
    view = action(twin, {"action": "view", "match_id": match}).get("body") or {}
    check(view.get("status") == "finished" and view.get("rank"), f"the match is over, ranked ({view})")
    time.sleep(1.0)
    pulls = len(fake.requests(PULL))
    r = action(twin, {"action": "submit", "match_id": match, "index": 0, "picks": []})
    time.sleep(1.5)
    check(r.get("status") == 409 and len(fake.requests(PULL)) == pulls, f"a refused action starts no pass ({r})")
    r = action(twin, {"action": "record", "match_id": match, "tz": "Asia/Manila"})
    check(r.get("status") == 200 and wait_for(lambda: len(fake.requests(PULL)) > pulls),
          f"a recorded match starts a sync pass ({r})")


def main():
    with signed_in_twin("telv-online-headless-") as run:
        twin = run.twin
        fake = Fake(run)
        time.sleep(1.0)  # the sign-in's own pass
        r = app_call(twin, "local/duel", {})
        check(r == {"status": 404, "body": {"error": "not_found"}} and not fake.requests("/v1/web-pvp"),
              f"no exam installed: no duels, and nothing is asked ({r})")
        quiz = guided_before_install(twin, fake)
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and "ok" in done, f"exam_download installs demo ({done})")
        twin.call("exams_list")
        guided_installed(twin, fake, quiz)
        duel(twin, fake)
    exit_on_failures()


if __name__ == "__main__":
    main()
