#!/usr/bin/env python3
"""Reviews, analytics and the handout reader in the real window, driven over W3C WebDriver by
WebKitWebDriver against the fake backend: a new user signs in, downloads "demo" and finishes a
practice drill (the main road); the history lists it and replays it; Analytics draws its gauge;
in the long handout a highlighted word is painted through the CSS custom highlight registry and
still painted after the window reloads; a bookmark and the read mark survive the reload.

With --screenshots DIR it then photographs the history, mistakes, replay, analytics, shelf, book,
notes and the reader with a highlight, light and dark, at 1280x832 and 960x640, into DIR.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: reader_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import FIRST_BACKEND_HANDOUT, check, exit_on_failures  # noqa: E402
from main_road_window_test import SHOTS, app_call, road, shoot, window_session, xbutton  # noqa: E402

READER = "/handouts/" + FIRST_BACKEND_HANDOUT


def painted(s, name):
    """How many ranges the page's highlight registry holds under `name` (None without the registry)."""
    return s.execute("return (window.CSS && CSS.highlights) ? (CSS.highlights.get(arguments[0])?.size ?? 0) : null", name)


def open_reader(s):
    s.go(READER)
    # The long document: its pages of every block type follow the picture.
    s.wait("the long handout", lambda: s.find_all(".ho-doc .ho-b-worked") and s.find_all(".ho-doc .ho-b-table"))


def select_a_word(s):
    """Selects inside a word of the first lead paragraph, as a reader's drag does: the popover opens."""
    # In view first, as a reader selects what is on screen: the popover stands over the selection.
    s.execute("document.querySelector('.ho-b-para .ho-lead').scrollIntoView({block: 'center'})")
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    s.execute(
        "const span = document.querySelector('.ho-b-para .ho-lead [data-off]');"
        "const text = span.firstChild; const r = document.createRange();"
        "r.setStart(text, 2); r.setEnd(text, 4);"
        "const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);"
        "span.closest('.ho-doc').dispatchEvent(new PointerEvent('pointerup', {bubbles: true}));")


def highlight_a_word(s):
    """Selects inside a word of the first lead paragraph and takes the yellow swatch."""
    select_a_word(s)
    s.click_when(css=".ho-popover button[aria-label='Yellow']")
    s.wait("the new highlight in the list", lambda: s.find_all(".ho-highlight-row"))


def reader(s):
    open_reader(s)
    check(painted(s, "ho-c0") == 0, f"the registry is there and holds no yellow highlight yet ({painted(s, 'ho-c0')})")
    highlight_a_word(s)
    s.wait("the yellow highlight painted", lambda: painted(s, "ho-c0") == 1)
    quote = s.text(s.find_all(".ho-highlight-quote")[0])
    check(quote == "Paragraph", f'the widened word is highlighted and listed ("{quote}")')

    # A bookmark on the second page and the read mark.
    s.execute("const el = document.querySelector('.ho-b-page + .ho-b-section') || document.querySelectorAll('.ho-b-section')[1];"
              "window.scrollBy(0, el.getBoundingClientRect().top);")
    # The top block follows the visibility observer: give it two frames and a moment.
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 400)));")
    s.wait("the second page current", lambda: s.find_all(xpath=xbutton("Bookmark")))
    toggle = s.find_all(css=".ho-head-actions .ho-toggle")[0]
    s.click(toggle)
    s.wait("the page bookmarked", lambda: s.find_all(xpath=xbutton("Bookmarked")) and s.find_all(".ho-bookmark-row"))
    s.click_when(css=".ho-read-toggle")
    s.wait("the read mark", lambda: s.attribute(s.find_all(".ho-read-toggle")[0], "aria-pressed") == "true")
    native = app_call(s, "local/handout", {"id": FIRST_BACKEND_HANDOUT})
    h = (native.get("body") or {}).get("handout") or {}
    check(len(h.get("marks", [])) == 1 and len(h.get("bookmarks", [])) == 1 and (h.get("reading") or {}).get("completed") is True,
          f"the program stored the highlight, the bookmark and the read mark ({len(h.get('marks', []))}, "
          f"{len(h.get('bookmarks', []))}, {h.get('reading')})")

    s.refresh()
    open_reader(s)
    s.wait("the highlight painted after the reload", lambda: painted(s, "ho-c0") == 1)
    check(True, "the highlight is painted again after the reload")
    rows = s.find_all(".ho-bookmark-row")
    pressed = s.attribute(s.find_all(".ho-read-toggle")[0], "aria-pressed")
    check(len(rows) == 1 and pressed == "true", f"the bookmark and the read mark survive the reload ({len(rows)}, {pressed})")


def reviews(s, quiz_id):
    s.go("/review/history")
    card = s.wait_for(css=f".session-card[data-session='{quiz_id}'], .session-card")
    check(card is not None, "the finished drill is in the history")
    s.click(card)
    s.wait("the session record", lambda: s.find_all(".session-record"))
    s.click_when(xpath=xbutton("Review session"))
    s.wait("the replay", lambda: s.path().startswith("/quiz/session/") and s.find_all(".replay-choices .opt"))
    ticks = len(s.find_all(".replay-ticks .tick"))
    check(ticks > 0, f"the replay steps through the drill's {ticks} answers")

    s.go("/analytics")
    s.wait("the analytics page", lambda: s.find_all(".analytics .gauge") or s.find_all(".analytics .headline-card"))
    check(bool(s.find_all(".analytics .gauge")), "Analytics draws its readiness gauge")


def screenshots(s, quiz_id):
    os.makedirs(SHOTS, exist_ok=True)
    book = app_call(s, "local/handouts").get("body") or {}
    subject = ((book.get("subjects") or [{}])[0]).get("id", "")
    screens = [("history", f"/review/history?id={quiz_id}", ".session-record"),
               ("mistakes", "/review/mistakes", ".review-page"),
               ("replay", f"/quiz/session/{quiz_id}", ".replay-choices .opt"),
               ("analytics", "/analytics", ".analytics .card"),
               ("shelf", "/handouts", ".shelf .subject-card"),
               ("book", f"/handouts/book/{subject}", ".book .chapter"),
               ("notes", "/handouts/notes", ".notes .notes-row"),
               ("reader", READER, ".ho-doc .ho-b-table")]
    shoot(s, screens)


def main():
    with window_session("telv-reader") as session:
        quiz_id = road(session, None)
        reviews(session, quiz_id)
        reader(session)
        if SHOTS:
            screenshots(session, quiz_id)
    exit_on_failures()


if __name__ == "__main__":
    main()
