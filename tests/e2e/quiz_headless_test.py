#!/usr/bin/env python3
"""A new user runs a practice quiz start to finish: the headless twin against telv-fake-backend
started as scripts/run starts it, signed in, "demo" installed by exam_download, then the quiz
routes through app_call: start, the screen, picks and submit of every question, finish, and a
second finish that shows the same result.

usage: quiz_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402


def fixture_uuid(category, n):
    return f"{category:x}{n:07x}-0000-4000-8000-{n:012x}"


def app_call(twin, path, body):
    reply = twin.call("app_call", {"path": path, "body": body}, 60)
    text = (reply or {}).get("ok")
    return json.loads(text) if isinstance(text, str) else {"status": None, "body": reply}


def picks_for(item):
    ids = [o["id"] for o in item["options"]]
    if item["type"] == "select_n":
        return ids[:item["selectCount"] or 1]
    return ids[:1]


def main():
    with signed_in_twin("telv-quiz-headless-") as run:
        twin = run.twin
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and "ok" in done, f'"demo" installs ({done})')

        exam, topic = fixture_uuid(0xE, 1), fixture_uuid(0x7, 0)
        started = app_call(twin, "/api/telv/quiz/start",
                           {"mode": "practice", "examId": exam, "topicId": topic, "length": 4})
        session = started["body"].get("id") if isinstance(started.get("body"), dict) else None
        check(started["status"] == 200 and list(started["body"]) == ["id"], f"practice start answers {{\"id\"}} ({started})")
        again = app_call(twin, "/api/telv/quiz/start",
                         {"mode": "practice", "examId": exam, "topicId": topic, "length": 4})
        check(again == {"status": 200, "body": {"activeId": session}}, f"a second start points at it ({again})")
        refused = app_call(twin, "/api/telv/quiz/start", {"mode": "practice", "examId": exam, "length": 4})
        check(refused == {"status": 400, "body": {"error": "invalid_field", "reason": "topicId"}},
              f"a practice start without a topic is refused ({refused})")

        screen = app_call(twin, "local/quiz", {"id": session})
        items = screen["body"].get("items", []) if screen["status"] == 200 else []
        check(len(items) == 4 and screen["body"]["status"] == "active" and not any("key" in i for i in items),
              f"the screen shows four questions, no key yet ({screen['status']})")
        for item in items:
            picks = picks_for(item)
            picked = app_call(twin, "/api/telv/quiz/answer", {"id": session, "index": item["index"], "picks": picks})
            check(picked == {"status": 200, "body": {"item": None}}, f"picks of question {item['index']} ({picked})")
            shown = app_call(twin, "/api/telv/quiz/answer", {"id": session, "index": item["index"], "submit": True})
            key = (shown.get("body") or {}).get("item", {}) or {}
            check(shown["status"] == 200 and key.get("picks") == picks and "key" in key
                  and isinstance(key["key"].get("earned"), int) and isinstance(key["key"].get("possible"), int),
                  f"submit of question {item['index']} shows its key and points ({shown['status']}, {key.get('key')})")

        finished = app_call(twin, "/api/telv/quiz/finish", {"id": session})
        body = finished.get("body") or {}
        result = body.get("result") or {}
        check(finished["status"] == 200 and body.get("status") == "finished" and result.get("answered") == 4
              and result.get("total") == 4 and len(result.get("byTopic", [])) == 1,
              f"finish answers the result screen ({finished['status']}, {result})")
        second = app_call(twin, "/api/telv/quiz/finish", {"id": session})
        check(second == finished, "a second finish shows the same screen")
        after = app_call(twin, "local/quiz", {"id": session})
        check(after == finished, "the screen of the finished session is the result screen")
        moved = app_call(twin, "/api/telv/quiz/abandon", {"id": session})
        check(moved["status"] != 200, f"a finished session is not abandoned here ({moved['status']})")
    exit_on_failures()


if __name__ == "__main__":
    main()
