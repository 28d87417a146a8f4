#!/usr/bin/env python3
"""The analytics screen of a new user through the real program: the headless twin signed in
through telv-fake-backend (HTTPS, its own CA, the test opener as the browser) reads
"local/analytics" before any exam is installed, then after installing the sample exam "demo".

usage: analytics_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import KEY, Twin, check, failures  # noqa: E402

TELV, FAKE, OPENER = sys.argv[1:4]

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
    tmp = tempfile.mkdtemp(prefix="telv-analytics-headless-")
    fake = twin = None
    try:
        env = dict(os.environ)
        for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"),
                       ("XDG_STATE_HOME", "state")):
            env[k] = os.path.join(tmp, sub)
            os.makedirs(env[k], mode=0o700, exist_ok=True)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        out_path = os.path.join(tmp, "fake.out")
        fake = subprocess.Popen([FAKE, "--https", "--state", os.path.join(tmp, "fake-state"), "--auth-key", KEY],
                                stdout=open(out_path, "w"), stderr=subprocess.DEVNULL)
        origin = ca = None
        for _ in range(100):
            lines = dict(l.split(" ", 1) for l in open(out_path).read().splitlines() if " " in l)
            origin, ca = lines.get("listening"), lines.get("ca")
            if origin and ca:
                break
            time.sleep(0.1)
        check(bool(origin and ca), "the fake backend starts over HTTPS")
        deployment = os.path.join(tmp, "deployment.json")
        with open(deployment, "w") as f:
            json.dump({"backend_origin": origin, "auth_origin": origin, "auth_client_key": KEY,
                       "sign_in_page": origin + "/auth/desktop", "tls_ca_file": ca}, f)
        env.update(TELV_TEST_KEYCHAIN="memory", TELV_TEST_OPENER=OPENER, TELV_TEST_OPENER_TELV=TELV,
                   TELV_TEST_OPENER_CA=ca)

        twin = Twin([TELV, "--headless", "--deployment", deployment], env)
        twin.listen("account-status", 7)
        twin.send("account_sign_in", {"provider": "google"})
        signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
        check(signed is not None, "the user signs in through the fake's pages")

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
    finally:
        if twin:
            twin.close()
        if fake:
            fake.terminate()
            fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
