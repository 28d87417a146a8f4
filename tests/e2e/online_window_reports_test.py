#!/usr/bin/env python3
"""Reports and the community catalogue in the real window, driven over WebDriver as the main road
drives it: a question reported from a practice drill toasts "Report sent. Thank you."; with the
backend unable to take it, the next one toasts "Report saved…" and the next sync pass sends it;
a passage selected in the handout reader and reported toasts "Report sent. Thank you." too;
a sample deck got from the catalogue shows in the library marked "FROM BAYANIHAN".
With --screenshots DIR it photographs the catalogue's browse view and the listing, light and
dark, at 1280x832 and 960x640.
Run inside `dbus-run-session -- xvfb-run -a`.

usage: online_window_reports_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import json
import os
import ssl
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import FIRST_BACKEND_HANDOUT, check, exit_on_failures  # noqa: E402
from main_road_window_test import SHOTS, WAIT, answer_current, shoot, sign_in, window_session, xbutton  # noqa: E402
from reader_window_test import open_reader, select_a_word  # noqa: E402

SAMPLE_DECK = "d1a00000-0000-4000-8000-000000000001"
SENT = "Report sent. Thank you."
SAVED = "Report saved. It's sent when you're back online."


def fake_call(s, path, body=None):
    tls = ssl.create_default_context(cafile=s.fake_ca)
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(s.fake_origin + path, data=data, method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req, context=tls, timeout=30).read())


def reports_sent(s, route="/v1/report-question"):
    return [r for r in fake_call(s, "/__fake/requests") if r["target"] == route]


def toast(s, text):
    return s.wait(f'the toast "{text}"', lambda: any(text in s.text(t) for t in s.find_all(".toast-area *")))


def submit_report(s, reason):
    s.click_when(xpath=f"//label[contains(@class,'report-reason')][.//span[normalize-space(.)='{reason}']]")
    s.click_when(xpath=xbutton("Submit report"))


def report_current(s):
    s.click_when(css="button[aria-label='Report this question']")
    submit_report(s, "Wrong answer key")


def walk(s):
    sign_in(s)
    s.go("/exams")
    row = "//li[contains(@class,'exam-row')][.//span[contains(@class,'help') and starts-with(normalize-space(.), 'Demo ·')]]"
    s.click_when(xpath=row + "//button[normalize-space(.)='Download']")
    s.wait_for(xpath=row + "//span[normalize-space(.)='ON THIS COMPUTER']", timeout=WAIT * 3)
    s.go("/")
    s.wait("the setup screen", lambda: s.path() == "/setup" and s.find_all(".setup-wizard"))
    s.click_when(xpath=xbutton("Continue"))
    s.click_when(xpath=xbutton("Open Home"))
    s.wait("Home", lambda: s.path() == "/" and s.find_all(".page.home"))

    # A drill's question reported, sent at once.
    s.click_when(xpath="//nav[@aria-label='Main']//a[normalize-space(.)='Study']")
    s.click_when(xpath="//a[contains(@class,'mode-card')][.//span[normalize-space(.)='Practice']]")
    s.click_when(css=".chapter-card")
    s.click_when(xpath=xbutton("Begin drill"))
    s.wait("the runner", lambda: s.path().startswith("/quiz/") and s.find_all(".quiz-page .quiz-choices .opt"))
    report_current(s)
    check(bool(toast(s, SENT)), f'a question report toasts "{SENT}"')
    sent = reports_sent(s)
    check(len(sent) == 1 and json.loads(sent[0]["body"]).get("reason") == "wrong_answer_key",
          f"the fake received the report ({[r['body'] for r in sent]})")

    # The backend cannot take the next one: saved, then sent by the next pass.
    answer_current(s)
    s.click_when(xpath=xbutton("Next question"))
    s.wait("the next question", lambda: s.find_all("button[aria-label='Report this question']"))
    fake_call(s, "/__fake/script", {"path": "/v1/report-question", "status": 503, "body": "", "times": 1})
    report_current(s)
    check(bool(toast(s, SAVED)), f'an undelivered report toasts "{SAVED}"')
    s.execute_async("const done = arguments[arguments.length - 1];"
                    "window.__TELV__.invoke('sync_now', {}).then(() => done(true), () => done(false));")
    s.wait("the queued report sent", lambda: len(reports_sent(s)) == 3)
    check(len(reports_sent(s)) == 3, "the next sync pass sends the saved report")

    # A passage selected in the handout reader, reported.
    open_reader(s)
    select_a_word(s)
    s.click_when(xpath="//div[contains(@class,'ho-popover')]//button[normalize-space(.)='Report']")
    quote = s.wait("the passage quoted in the dialog",
                   lambda: "".join(s.text(q) for q in s.find_all(".report-dialog .report-quote")))
    # The question's toast may still stand; the passage's own must be a new one.
    s.wait("the earlier toast gone", lambda: not any(SENT in s.text(t) for t in s.find_all(".toast-area *")))
    submit_report(s, "Typo or wording")
    check(bool(toast(s, SENT)), f'a passage report from the reader toasts "{SENT}"')
    sent = [json.loads(r["body"]) for r in reports_sent(s, "/v1/report-handout")]
    check(len(sent) == 1 and sent[0].get("handout_id") == FIRST_BACKEND_HANDOUT and sent[0].get("target") == "text"
          and sent[0].get("reason") == "typo_or_wording" and quote and sent[0].get("quote") == quote
          and isinstance(sent[0].get("anchor"), dict),
          f'the fake received the passage report with its quote "{quote}" ({sent})')

    # A sample deck from the catalogue lands in the library.
    s.go("/bayanihan")
    s.wait_for(xpath="//*[normalize-space(.)='Vital signs at a glance']")
    if SHOTS:
        shoot(s, [("community-browse", "/bayanihan", ".covers"),
                  ("community-listing", f"/bayanihan?listing={SAMPLE_DECK}", ".catalog-split.with-pane")])
    s.go(f"/bayanihan?listing={SAMPLE_DECK}")
    s.click_when(xpath=xbutton("Get deck"))
    s.wait("the library", lambda: s.path().startswith("/library"))
    tag = s.wait_for(xpath="//span[contains(@class,'tag')][normalize-space(.)='FROM BAYANIHAN']")
    check(tag is not None, 'the copied deck shows in the library marked "FROM BAYANIHAN"')


def main():
    with window_session("telv-online-window-reports") as session:
        walk(session)
    exit_on_failures()


if __name__ == "__main__":
    main()
