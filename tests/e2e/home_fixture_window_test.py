#!/usr/bin/env python3
"""Three years of study in the real window: a new user signs in with TELV_TEST_HOME_FIXTURE=1, so
that the account gets the home fixture (5,000 finished sessions, 100,000 answers, 10,000 questions
of "Fixture Board Exam", 5,000 cards, three devices' ledger) when its database opens, which the
first run brings to Home; then it clicks, at 1280x832, to Home, Study, History and a finished
session's record, takes a two-question drill and finishes it (its results), and goes round once
more: History (opening on the drill's record), another session's record, Home, Study and back to the
results. Each visit is timed in the page, from the click to the frame after the screen's own content
(not its skeleton) is in place, and printed; the checks are that each screen shows the fixture's
content and, coming back, content that knows of the drill.
No timing is checked: bench/home_fixture_window.py prints the same figures as a benchmark.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: home_fixture_window_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import WAIT, answer_current, app_call, start_sign_in, window_session, xbutton  # noqa: E402

NAV = "//nav[@aria-label='Main']//a[normalize-space(.)='{}']"
HISTORY_LINK = "//div[contains(@class,'hub')]//a[@href='/review/history']"
RECORD_FIGURES = ".session-record .record-figures"
IDLE_BEFORE_CLICK_S = 2.5

# Clicks the element at an XPath (or goes back `back` entries), then waits frame by frame until
# each selector of `ready` matches, the last one an element whose text holds `holds`, and answers
# once the frame after that has been painted: {ms, text (the last one's), path}, or {error, path}.
TIMED_VISIT = """
const [xpath, back, selectors, holds, limit, done] = arguments;
const ready = selectors[selectors.length - 1];
const t0 = performance.now();
if (back) {
  history.go(-back);
} else {
  const el = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  if (!el) { done({error: 'nothing to click at ' + xpath, path: location.pathname}); return; }
  el.click();
}
const probe = () => {
  const found = selectors.slice(0, -1).every((q) => document.querySelector(q)) &&
    [...document.querySelectorAll(ready)].find((n) => !holds || n.textContent.includes(holds));
  if (found) {
    requestAnimationFrame(() => setTimeout(() => done({ms: performance.now() - t0, text: found.textContent,
                                                       path: location.pathname + location.search})));
  } else if (performance.now() - t0 > limit) {
    done({error: 'no ' + selectors.join(' and ') + (holds ? ' holding ' + holds : ''), path: location.pathname + location.search});
  } else {
    requestAnimationFrame(probe);
  }
};
probe();
"""


def session_cards(s):
    """The session ids History lists, in order."""
    return s.execute("return [...document.querySelectorAll('.session-card')].map((c) => c.dataset.session)") or []


def visit_second_record(s, name, cards):
    """A timed click on the second session History lists (the first one's record is open already)."""
    other = cards[1] if len(cards) > 1 else None
    record = visit(s, name, [f".session-card.selected[data-session='{other}']", RECORD_FIGURES],
                   xpath=f"//a[@data-session='{other}']")
    check(f"id={other}" in record["path"], f"the record is the clicked session's ({record['path']})")
    return record


def visit(s, name, ready, xpath=None, back=0, holds=""):
    """One timed visit until `ready` (a selector, or a list of them) is painted; its result, with "name"."""
    got = s.execute_async(TIMED_VISIT, xpath, back, [ready] if isinstance(ready, str) else ready, holds, WAIT * 1000) or {}
    got["name"] = name
    if "error" in got:
        raise TimeoutError(f"{name}: {got['error']} (at {got.get('path')})")
    return got


def number(text):
    digits = re.sub(r"[^0-9]", "", text or "")
    return int(digits) if digits else None


def start_drill(s):
    """A two-question practice drill over the fixture's first topic, answered up to its finish."""
    started = app_call(s, "/api/telv/quiz/start", {"mode": "practice", "examId": "fx-exam", "topicId": "fx-t0-0",
                                                   "length": 2})
    quiz_id = (started.get("body") or {}).get("id")
    check(started.get("status") == 200 and bool(quiz_id), f"a drill over the fixture's exam starts ({started})")
    s.go(f"/quiz/{quiz_id}")
    # The drill opens with a page load here, where a user starts it from Study in the same page:
    # the fresh page is looked at first, like the screens above.
    time.sleep(IDLE_BEFORE_CLICK_S)
    answer_current(s)
    s.click_when(xpath=xbutton("Next question"))
    s.wait("the second question", lambda: not s.find_all(xpath=xbutton("Next question")))
    answer_current(s)
    s.wait_for(xpath=xbutton("Finish · See verdict"))
    return quiz_id


def rounds(s, first=True):
    """Both rounds of visits, checked; the list of timed visits. Rounds after the `first` find the
    drills of those before at the top of History."""
    visits = []
    # Round one, from the setup's end on Home: the fixture as it was imported.
    s.go("/settings")
    s.wait_for(css=".page")
    # A user looks at a screen before the next click; meanwhile the window is idle.
    time.sleep(IDLE_BEFORE_CLICK_S)
    home = visit(s, "Home", ".page.home .goal-count b", xpath=NAV.format("Home"))
    visits.append(home)
    today = number(home["text"])
    native = (app_call(s, "local/home").get("body") or {}).get("home") or {}
    check(today is not None and today == native.get("todayCount") and native.get("answered", 0) >= 10_000
          and (native.get("exam") or {}).get("name") == "Fixture Board Exam",
          f"Home shows the fixture's day ({today} answered today of {native.get('answered')}, exam "
          f"{(native.get('exam') or {}).get('name')})")

    study = visit(s, "Study", ".page.hub", xpath=NAV.format("Study"), holds="Subject 3")
    visits.append(study)
    check(all(f"Subject {i}" in study["text"] for i in range(4)), "Study lists the fixture exam's four subjects")

    history = visit(s, "History", ".page.review-page .session-card[data-session^='fx-session-']", xpath=HISTORY_LINK)
    visits.append(history)
    cards = session_cards(s)
    fixture = [c for c in cards if c.startswith("fx-session-")]
    check(len(cards) > 1 and (fixture == cards if first else bool(fixture)),
          f"History lists the fixture's latest sessions ({cards[:3]})")

    # The list opens with the latest session's record: the next one is a click away.
    visits.append(visit_second_record(s, "Session record", cards))

    # A quiz's results.
    quiz_id = start_drill(s)
    results = visit(s, "Quiz results", ".results-page .seal-pct", xpath=xbutton("Finish · See verdict"))
    visits.append(results)
    result = (app_call(s, "local/quiz", {"id": quiz_id}).get("body") or {}).get("result") or {}
    want = round(100 * result["earned"] / result["possible"]) if result.get("possible") else None
    check(results["text"] == f"{want}%", f"the results show the drill's percent ({results['text']}, native {want}%)")

    # Round two: each screen again, now knowing of the drill, from the results' own link to History.
    history = visit(s, "History again", [f".page.review-page .session-card.selected[data-session='{quiz_id}']",
                                          RECORD_FIGURES], xpath="//div[contains(@class,'results-page')]//a[@href='/review/history']")
    visits.append(history)
    cards = session_cards(s)
    check(cards[:1] == [quiz_id] and "QUESTIONS2" in history["text"],
          f"History opens on the drill just finished, of two questions ({cards[:2]}, {history['text'][:40]})")
    visits.append(visit_second_record(s, "Session record again", cards))
    home = visit(s, "Home again", ".page.home .goal-count b", xpath=NAV.format("Home"))
    visits.append(home)
    check(number(home["text"]) == today + 2, f"Home counts the drill's two answers today ({today} → {home['text']})")
    visits.append(visit(s, "Study again", ".page.hub", xpath=NAV.format("Study"), holds="Subject 3"))
    # History, the record, Home and Study lie between: four entries back is the drill's results.
    results = visit(s, "Quiz results again", ".results-page .seal-pct", back=4)
    visits.append(results)
    check(results["path"] == f"/quiz/{quiz_id}" and results["text"] == f"{want}%",
          f"back at the drill's results, they show its percent again ({results['path']}, {results['text']})")
    return visits


def print_visits(visits):
    width = max(len(v["name"]) for v in visits)
    for v in visits:
        print(f"  {v['name']:<{width}}  {v['ms']:7.1f} ms from the click to painted content", flush=True)


def signed_in_with_fixture(s):
    """Signs in a new user whose account gets the fixture, sets up, and leaves the window on Home
    at 1280x832."""
    s.set_size(1280, 832)
    start_sign_in(s)
    # The account's history is there when the first run ends, and a history counts as set up.
    ended = s.wait("the end of the first run",
                   lambda: ("home" if s.path() == "/" and s.find_all(".page.home .goal-count") else None)
                   or ("setup" if s.find_all(".setup-wizard") else None)
                   or ("failed" if s.find_all(xpath=xbutton("Continue anyway")) else None), timeout=WAIT * 2)
    check(ended == "home", f"the first run brings the fixture's account to Home ({ended})")
    if ended == "setup":
        s.click_when(xpath=xbutton("Continue"))
        s.click_when(xpath=xbutton("Open Home"))
    elif ended == "failed":
        s.click(s.find_all(xpath=xbutton("Continue anyway"))[0])
    s.wait("Home", lambda: s.path() == "/" and s.find_all(".page.home .goal-count"))


def main():
    with window_session("telv-home-fixture", env_extra={"TELV_TEST_HOME_FIXTURE": "1"}) as session:
        signed_in_with_fixture(session)
        visits = rounds(session)
        print("home fixture (scale 1) in the window at 1280x832:", flush=True)
        print_visits(visits)
    exit_on_failures()


if __name__ == "__main__":
    main()
