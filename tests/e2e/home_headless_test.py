#!/usr/bin/env python3
"""Home, first run and setup, and the active exam of a new user: the headless twin signed in
through telv-fake-backend (HTTPS, its own CA, the test opener) reads "local/home" on a fresh
account, marks the setup step done, installs "demo" and then "demo2" and switches between them.

usage: home_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import datetime
import json
import os
import ssl
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402

TELV = sys.argv[1]

HOME_KEYS = ["exam", "today", "todayCount", "dailyGoal", "currentStreak", "longestStreak", "targetExamDate",
             "heatmap", "bankSize", "answered", "flashcardsDue", "quote"]
EXAM_KEYS = ["id", "code", "name", "shortName", "labelStyle", "pvpEnabled", "version", "major", "minor",
             "displayOrder"]


def main():
    with signed_in_twin("telv-home-headless-") as run:
        twin, origin = run.twin, run.origin
        tls = ssl.create_default_context(cafile=run.ca)

        def app(path, body=None):
            reply = twin.call("app_call", {"path": path, "body": {} if body is None else body})
            text = (reply or {}).get("ok")
            return json.loads(text) if isinstance(text, str) else {"status": None, "body": reply}

        got = app("local/home")
        body = got["body"] if got["status"] == 200 else {}
        home = body.get("home", {})
        check(got["status"] == 200 and list(body.keys()) == ["home", "settings", "setupDone"]
              and list(home.keys()) == HOME_KEYS,
              f'"local/home" answers the three keys and the twelve in order ({got["status"]}, {list(body)}, {list(home)})')
        check(home.get("exam", 0) is None and home.get("bankSize") == 0 and home.get("answered") == 0
              and home.get("dailyGoal") == 20 and home.get("targetExamDate", 0) is None
              and home.get("todayCount") == 0 and home.get("currentStreak") == 0,
              f"a fresh account: no exam, nothing answered, the default goal ({dict(home, heatmap='...')})")
        today = datetime.date.fromisoformat(home.get("today", "1970-01-01"))
        cells = home.get("heatmap", [])
        want = [(today - datetime.timedelta(days=118 - i)).isoformat() for i in range(119)]
        check([c.get("date") for c in cells] == want and all(c["count"] == 0 and c["level"] == 0 for c in cells)
              and all(list(c.keys()) == ["date", "count", "level"] for c in cells),
              f"119 empty heatmap cells from today - 118 to today ({cells[:1]} .. {cells[-1:]})")
        check(isinstance(home.get("quote"), dict) and list(home["quote"].keys()) == ["text", "author"],
              f'"quote" is {{"text", "author"}} ({home.get("quote")})')
        check(body.get("settings") == {} and body.get("setupDone") is False,
              f'"settings" is {{}} and "setupDone" false ({body.get("settings")}, {body.get("setupDone")})')

        check(app("local/first-run") == {"status": 200, "body": {"done": False}}, '"local/first-run" is false at first')
        check(app("local/setup-done") == {"status": 200, "body": {"ok": True}}, '"local/setup-done" answers ok')
        check(app("local/first-run") == {"status": 200, "body": {"done": True}},
              '"local/first-run" is true after the setup step')
        check(app("local/home")["body"].get("setupDone") is True, '"local/home" then shows "setupDone" true')

        listed = twin.call("exams_list")
        exams = {e["code"]: e for e in (listed or {}).get("ok", {}).get("exams", [])}
        check(set(exams) == {"demo", "demo2"}, f'the catalogue lists "demo" and "demo2" ({listed})')
        demo_id, demo2_id = exams.get("demo", {}).get("id"), exams.get("demo2", {}).get("id")

        req = urllib.request.Request(origin + "/__fake/sample-version", data=b'{"version":1}', method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, context=tls, timeout=30).read()
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and done.get("ok", {}).get("version") == 1, f'"demo" version 1 installs ({done})')
        home = app("local/home")["body"].get("home", {})
        exam = home.get("exam") or {}
        check(list(exam.keys()) == EXAM_KEYS and exam.get("id") == demo_id and exam.get("code") == "demo"
              and exam.get("version") == 1, f'"exam" is the demo record in the ten-key order ({exam})')
        check(home.get("bankSize") == 40 and home.get("answered") == 0,
              f'"bankSize" counts the 40 active questions ({home.get("bankSize")}, {home.get("answered")})')

        missing = app("local/active-exam", {"exam": demo2_id})
        check(missing == {"status": 404, "body": {"error": "not_found"}},
              f'"local/active-exam" of "demo2", listed but not installed, answers 404 ({missing})')
        done = twin.call("exam_download", {"code": "demo2"}, 300)
        check(done is not None and done.get("ok", {}).get("code") == "demo2", f'"demo2" installs ({done})')
        home = app("local/home")["body"].get("home", {})
        check((home.get("exam") or {}).get("id") == demo_id, '"demo" stays the shown exam, first in order')
        switched = app("local/active-exam", {"exam": demo2_id})
        check(switched == {"status": 200, "body": {"ok": True}}, f'"local/active-exam" of "demo2" answers ok ({switched})')
        got = app("local/home")["body"]
        check((got.get("home", {}).get("exam") or {}).get("id") == demo2_id
              and got.get("settings", {}).get("activeExamCode") == "demo2",
              f'"local/home" shows "demo2" and the synced settings carry its code ({got.get("settings")})')
        asked = app("local/home", {"exam": demo_id})["body"].get("home", {})
        check((asked.get("exam") or {}).get("id") == demo_id, 'a requested installed exam is shown instead')
        settings = app("local/settings")
        check(settings == {"status": 200, "body": {"settings": {"activeExamCode": "demo2"}}},
              f'"local/settings" leaves out the document\'s "id" ({settings})')
    exit_on_failures()


if __name__ == "__main__":
    main()
