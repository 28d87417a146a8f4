#!/usr/bin/env python3
"""Question and handout reports through the headless twin against telv-fake-backend: refused
bodies send nothing, sent reports reach the fake as the backend takes them, a repeat is known,
the day's limit is told, and a report the backend could not take waits for the next sync pass.

usage: online_reports_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import ssl
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402

QUESTION = {"reason": "wrong_answer_key", "questionId": "q-1", "examId": "e-1", "contentVersion": -1}
PASSAGE = {"reason": "typo_or_wording", "handoutId": "h-1", "blockId": "b1", "blockHash": "ab", "docHash": "cd",
           "contentVersion": 2, "target": "text", "quote": " the words ", "anchor": {"blockId": "b1", "start": 0}}


class Fake:
    def __init__(self, origin, ca):
        self.origin, self.tls = origin, ssl.create_default_context(cafile=ca)

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        return json.loads(urllib.request.urlopen(req, context=self.tls, timeout=30).read())

    def requests(self, path):
        return [r for r in self.call("/__fake/requests") if r["target"].split("?")[0] == path]


def local_call(twin, path, body, timeout=60):
    """The status and body of one app_call through the twin; (None, None) when it did not answer."""
    reply = twin.call("app_call", {"path": path, "body": body}, timeout=timeout)
    got = json.loads(reply["ok"]) if reply and "ok" in reply else {}
    return got.get("status"), got.get("body")


def main():
    with signed_in_twin("telv-reports-") as run:
        twin, fake = run.twin, Fake(run.origin, run.ca)

        def call(path, body):
            return local_call(twin, path, body)

        time.sleep(1.0)  # the sign-in's own pass
        refused = [
            ("/api/telv/report", dict(QUESTION, contentVersion=3.5), "a fractional version"),
            ("/api/telv/report", dict(QUESTION, reason="typo"), "an unlisted reason"),
            ("/api/telv/report-handout", dict(PASSAGE, blockId="b" * 17), "a block id of 17 characters"),
            ("/api/telv/report-handout", dict(PASSAGE, blockId="B1"), "an upper-case block id"),
            ("/api/telv/report-handout", dict(PASSAGE, contentVersion=-1), "a negative handout version"),
            ("/api/telv/report-handout", dict(PASSAGE, quote="   "), "a text report whose quote is spaces"),
        ]
        for path, body, what in refused:
            status, reply = call(path, body)
            check(status == 400 and reply == {"error": "invalid_body"}, f"{what}: 400 invalid_body ({status} {reply})")
        check(not fake.requests("/v1/report-question") and not fake.requests("/v1/report-handout"),
              "refused reports send nothing")

        options = [f"o{i}" for i in range(12)]
        status, reply = call("/api/telv/report", dict(QUESTION, selectedOptionIds=options, comment="  odd  "))
        check(status == 200 and reply == {"ok": True}, f"a question report is sent ({status} {reply})")
        sent = [json.loads(r["body"]) for r in fake.requests("/v1/report-question")]
        check(sent == [{"question_id": "q-1", "exam_id": "e-1", "content_version": -1, "reason": "wrong_answer_key",
                        "comment": "odd", "selected_option_id": "o0", "selected_option_ids": options[:10]}],
              f"the backend gets the question report as it takes it ({sent})")
        status, reply = call("/api/telv/report", QUESTION)
        check(status == 200 and reply == {"ok": True}, f"a repeated question report is just ok ({status} {reply})")

        status, reply = call("/api/telv/report-handout", PASSAGE)
        check(status == 200 and reply == {"ok": True}, f"a passage report is sent ({status} {reply})")
        got = json.loads(fake.requests("/v1/report-handout")[-1]["body"])
        check(list(got) == ["handout_id", "block_id", "block_hash", "doc_hash", "content_version", "online", "target",
                            "reason", "quote", "anchor"] and got["quote"] == "the words",
              f"the passage report carries its quote and anchor in order ({got})")
        status, reply = call("/api/telv/report-handout", PASSAGE)
        check(status == 200 and reply == {"ok": True, "already": True},
              f"a repeated passage report says it was known ({status} {reply})")

        # The backend cannot take it now: kept, then sent by the next pass.
        fake.call("/__fake/script", {"path": "/v1/report-handout", "status": 503, "body": "", "times": 1})
        before = len(fake.requests("/v1/report-handout"))
        status, reply = call("/api/telv/report-handout", dict(PASSAGE, blockId="b2", target="page"))
        check(status == 200 and reply == {"ok": True, "queued": True}, f"an undelivered report is queued ({status} {reply})")
        twin.call("sync_now", {}, timeout=60)
        later = fake.requests("/v1/report-handout")
        check(len(later) == before + 2 and json.loads(later[-1]["body"])["block_id"] == "b2",
              f"the next pass sends the queued report ({len(later) - before} sends)")
        twin.call("sync_now", {}, timeout=60)
        check(len(fake.requests("/v1/report-handout")) == before + 2, "a delivered report is not sent again")

        # Past the day's count of new reports: told once, not kept.
        n = 0
        while True:
            n += 1
            status, reply = call("/api/telv/report", dict(QUESTION, questionId=f"q-more-{n}"))
            if status != 200 or n > 20:
                break
        check(status == 429 and reply == {"error": "daily_limit_reached"},
              f"past the day's count the page hears 429 daily_limit_reached ({status} {reply} after {n})")
        sends = len(fake.requests("/v1/report-question"))
        twin.call("sync_now", {}, timeout=60)
        check(len(fake.requests("/v1/report-question")) == sends, "a report over the limit is not queued")
    exit_on_failures()


if __name__ == "__main__":
    main()
