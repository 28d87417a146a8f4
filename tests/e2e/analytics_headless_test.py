#!/usr/bin/env python3
"""The analytics screen of a new user through the real program: the headless twin signed in
through telv-fake-backend (HTTPS, its own CA, the test opener as the browser) reads
"local/analytics" before any exam is installed, then after installing the sample exam "demo".

usage: analytics_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402


NO_EXAM_KEYS = ["empty", "state", "headlinePercent", "mocksUsed", "randomQuestionsUsed", "stale", "bottleneck",
                "subjects", "radarSubjects", "weeklyTrend", "exams", "exam", "passingPercent", "activity", "guided",
                "subjectCount", "reading"]
EXAM_KEYS = NO_EXAM_KEYS[:11] + ["reading", "exam", "passingPercent", "activity", "guided", "subjectCount"]


def analytics(twin):
    reply = twin.call("app_call", {"path": "local/analytics", "body": {}}, 60)
    text = (reply or {}).get("ok")
    if not isinstance(text, str):
        return None, None
    answer = json.loads(text)
    return answer.get("status"), answer.get("body")


def main():
    with signed_in_twin("telv-analytics-headless-") as run:
        twin = run.twin

        status, body = analytics(twin)
        check(status == 200 and body is not None and list(body) == NO_EXAM_KEYS,
              f"a fresh account reads the analytics screen with the keys of no exam ({status} {body and list(body)})")
        if body:
            check(body["empty"] == "noActivity" and body["exam"] is None and body["exams"] == []
                  and body["passingPercent"] == 70 and body["guided"] is None and body["reading"] is None
                  and body["subjectCount"] == 0 and len(body["weeklyTrend"]) == 12
                  and all(w["weightedAttempts"] == 0 for w in body["weeklyTrend"])
                  and body["activity"] == {"currentStreak": 0, "longestStreak": 0, "todayQuestions": 0,
                                           "dailyGoal": 20},
                  f"nothing installed: an empty report and the defaults ({body})")

        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and "ok" in done, f"exam_download installs demo ({done})")
        status, body = analytics(twin)
        check(status == 200 and body is not None and list(body) == EXAM_KEYS,
              f"with an exam the keys follow the exam's order ({status} {body and list(body)})")
        if body:
            reading = body["reading"] or {}
            check(body["exam"] and body["exam"]["code"] == "demo" and body["exams"] == [body["exam"]]
                  and body["subjectCount"] == 2 and body["empty"] == "noActivity" and body["guided"] is None
                  and len(body["radarSubjects"]) == 0,
                  f"demo is the chosen exam with its two subjects and no activity yet ({body})")
            check(reading.get("overall", {}).get("handouts", 0) > 0 and reading["overall"]["started"] == 0
                  and len(reading.get("subjectNames", {})) == 2 and reading.get("lastReadLabel") is None,
                  f"the reading overview lists demo's handouts, none opened ({reading})")
    exit_on_failures()


if __name__ == "__main__":
    main()
