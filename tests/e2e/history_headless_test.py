#!/usr/bin/env python3
"""After a quiz the learner looks back: the headless twin signed in against telv-fake-backend
installs "demo", takes a one-question practice quiz with a wrong pick, finishes it, and reads the
history, the result, the mistakes review and the ask-question context of that question.

usage: history_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The twin driver and the check list of the content check (it reads the same three arguments).
from content_headless_test import check, exit_on_failures, signed_in_twin  # noqa: E402


def fixture_uuid(category, n):
    """The sample exam's ids (tests/support/bundle_builder.cpp)."""
    return f"{category:x}{n & 0xfffffff:07x}-0000-4000-8000-{n:012x}"


def demo_option_correct(option_id, version):
    """Whether an option of the sample exam is keyed correct in the installed version: version 2
    moves question 0's correct option from the first to the second."""
    n = int(option_id.split("-")[-1], 16)
    q, o = divmod(n, 4)
    kind = {3: "select_n", 4: "sata"}.get(q % 5, "single")
    if q == 0:
        return o == (0 if version == 1 else 1)
    if kind == "select_n":
        return o in (0, 2)
    if kind == "sata":
        return o != 3
    return o == q % 4


def main():
    with signed_in_twin("telv-history-headless-") as run:
        twin = run.twin
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and "ok" in done, f"the sample exam installs ({done})")
        version = ((done or {}).get("ok") or {}).get("version")
        check(version in (1, 2), f"the installed version is known ({done})")

        def app(path, body):
            reply = twin.call("app_call", {"path": path, "body": body})
            ok = (reply or {}).get("ok")
            if isinstance(ok, str):
                ok = json.loads(ok)
            return ok or {}

        exam = fixture_uuid(0xE, 1)
        started = app("/api/telv/quiz/start", {"mode": "practice", "examId": exam,
                                               "topicId": fixture_uuid(0x7, 0), "length": 1})
        sid = (started.get("body") or {}).get("id")
        check(started.get("status") == 200 and bool(sid), f"a practice quiz starts ({started})")
        screen = app("local/quiz", {"id": sid}).get("body") or {}
        items = screen.get("items") or []
        check(len(items) == 1, f"the quiz holds one question ({screen})")
        item = items[0] if items else {}
        qid = item.get("id")
        # The drawn question may be a "choose n": it takes exactly n picks, all of them wrong here.
        wrongs = [o["id"] for o in item.get("options", []) if not demo_option_correct(o["id"], version)]
        picks = wrongs[:item.get("selectCount") or 1]
        answered = app("/api/telv/quiz/answer", {"id": sid, "index": 0, "picks": picks, "submit": True})
        check(answered.get("status") == 200, f"a wrong pick is submitted ({answered})")
        finished = app("/api/telv/quiz/finish", {"id": sid})
        check(finished.get("status") == 200, f"the quiz finishes ({finished})")

        history = app("local/history", {}).get("body") or {}
        page = history.get("page") or {}
        listed = [s.get("id") for s in page.get("sessions", [])]
        outline = page.get("outline") or {}
        check(listed == [sid] and outline.get("id") == sid and outline.get("retryCount") == 1
              and outline.get("topics") == [{"topicId": fixture_uuid(0x7, 0), "topic": "Topic 1", "count": 1}],
              f'"local/history" lists the session with its outline ({history})')
        result = app("local/session", {"id": sid})
        answers = (result.get("body") or {}).get("answers") or []
        check(result.get("status") == 200 and len(answers) == 1 and answers[0].get("questionId") == qid
              and answers[0].get("picks") == picks and answers[0].get("keyHidden") is False
              and answers[0].get("isCorrect") is False,
              f'"local/session" shows the result ({result})')
        review = app("local/review", {"kind": "mistakes"}).get("body") or {}
        check([i.get("questionId") for i in review.get("items", [])] == [qid]
              and (review.get("question") or {}).get("id") == qid,
              f'"local/review" lists the mistake with its view ({review})')
        asked = app("local/ask/question", {"from": "mistake", "src": qid, "i": "0"}).get("body") or {}
        context = asked.get("question") or {}
        check(asked.get("back") == "/review/mistakes?q=" + qid and context.get("picks") == picks
              and any(o.get("isCorrect") for o in context.get("options", []))
              and context.get("where", "").startswith("Fundamentals \u00b7 "),
              f'"local/ask/question" gives the mistake\'s context ({asked})')
        # Asking the tutor about it writes the conversation here and waits for a pass to carry it to
        # the backend, which then holds it; asking again finds the same conversation.
        answers = []
        for attempt in (1, 2):
            tutor = app("/api/telv/tutor/ask", {"source": "mistake", "questionId": qid, "index": 0})
            answers.append(((tutor.get("body") or {}).get("conversationId")))
            check(tutor.get("status") == 200 and isinstance(answers[-1], str) and len(answers[-1]) == 36,
                  f"asking the tutor ({attempt}) answers the conversation its pass pushed ({tutor})")
        check(answers[0] == answers[1], f"asking again finds the same conversation ({answers})")
        missing = app("/api/telv/tutor/ask", {"source": "mistake", "questionId": fixture_uuid(0x9, 999), "index": 0})
        check(missing.get("status") == 404, f"a question the review does not hold is 404 ({missing})")
    exit_on_failures()
    print("all checks passed", flush=True)


if __name__ == "__main__":
    main()
