#!/usr/bin/env python3
"""The personal library in the real window, driven over W3C WebDriver by WebKitWebDriver against the
fake backend: a new user signs in, makes a deck with a card, reviews it (one grade stored), crams
it, builds a test with a "select N" question, takes it and finishes it (the library shows the new
best), and opens the community catalogue.

A card with a picture drawn in a canvas is saved through the native picture store and shown
through its telv-blob address; the same address with its extension in capitals is refused.
TELV_WINDOW_PICTURES=0 checks the upload's refusal instead, for a program without that store.

With --screenshots DIR it then photographs the library (tests, decks, a folder), both editors, the
test player (a quiz and a mock's setup), a review and a cram's ledger, light and dark, at 1280x832
and 960x640, into DIR.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: library_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import app_call, resources_off_origin, sign_in, window_session, xbutton  # noqa: E402

TELV = sys.argv[1]
SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
# Whether the program stores library pictures and serves them through "telv-blob".
PICTURES = os.environ.get("TELV_WINDOW_PICTURES", "1") == "1"
OP = "/api/telv/library/op"


def reveal_and_grade(s, grade):
    """Shows the card's answer and grades it. A card's picture that loads after "Show answer" was
    found moves the button from under the click, so the answer is asked for until the grades show."""
    grade_x = f"//button[contains(@class,'fc-grade')][.//span[normalize-space(.)='{grade}']]"

    def answer_side():
        if s.find_all(xpath=grade_x):
            return True
        shows = s.find_all(xpath=xbutton("Show answer"))
        if shows:
            s.click(shows[0])
        return bool(s.find_all(xpath=grade_x))

    s.wait(f"the answer side with {grade!r}", answer_side)
    s.click_when(xpath=grade_x)
    # The review moves on once the grade is stored: until then these buttons are this card's.
    s.wait(f"the card after {grade!r}", lambda: not s.find_all(xpath=grade_x))

def type_into(s, css, text):
    """Types `text` into the first element matching `css`, as a user would."""
    el = s.wait_for(css=css)
    s.call("POST", f"/element/{el}/value", {"text": text})


def dialog(name):
    return f"//*[@role='dialog' or @role='alertdialog'][.//h2[normalize-space(.)='{name}']]"


def toast_text(s):
    return s.execute("return document.querySelector('.toast')?.textContent ?? null")


def selected_id(s):
    return s.execute("return new URLSearchParams(location.search).get('sel')")


# Draws a picture in a canvas and hands it to a file input, as choosing a file would.
DRAW_INTO = """
const [selector, width, height, done] = arguments;
const c = document.createElement('canvas');
c.width = width; c.height = height;
const g = c.getContext('2d');
const grad = g.createLinearGradient(0, 0, width, height);
grad.addColorStop(0, '#7a2e2a'); grad.addColorStop(1, '#d9a84e');
g.fillStyle = grad; g.fillRect(0, 0, width, height);
g.fillStyle = '#fff'; g.beginPath(); g.arc(width / 2, height / 2, height / 4, 0, Math.PI * 2); g.fill();
c.toBlob((blob) => {
  const dt = new DataTransfer();
  dt.items.add(new File([blob], 'drawing.png', {type: 'image/png'}));
  const input = document.querySelector(selector);
  input.files = dt.files;
  input.dispatchEvent(new Event('change', {bubbles: true}));
  done(blob.size);
}, 'image/png');
"""


def create_item(s, kind, title):
    """Makes a test or deck through the shelf's "New" dialog; the id of the item it then selects."""
    shelf, name = ("tests", "New test") if kind == "Test" else ("decks", "New deck")
    s.go(f"/library?shelf={shelf}")
    s.click_when(xpath=xbutton(name))
    type_into(s, ".dialog input.text-field", title)
    s.click_when(xpath=dialog(name) + xbutton("Create"))
    s.wait(f"the new {kind.lower()} selected",
           lambda: selected_id(s) and s.find_all(xpath=f"//section[@aria-label='{kind}']//h2[normalize-space(.)='{title}']"))
    return selected_id(s)


def deck_and_card(s):
    deck = create_item(s, "Deck", "Cell biology")
    s.click_when(xpath=xbutton("Add card"))
    type_into(s, "#card-front", "Powerhouse of the cell?")
    type_into(s, "#card-back", "The **mitochondrion**")
    s.click_when(xpath=dialog("Add card") + xbutton("Save"))
    s.wait("the card listed", lambda: not s.find_all(xpath=dialog("Add card")) and s.find_all(css=".card-row"))
    body = app_call(s, "local/library", {"shelf": "decks", "sel": deck}).get("body") or {}
    cards = (body.get("deck") or {}).get("cards") or []
    check([c.get("front") for c in cards] == ["Powerhouse of the cell?"],
          f"the deck and its card are made through the screen and stored ({[c.get('front') for c in cards]})")
    return deck


def picture_card(s, deck):
    """A card whose front holds a picture drawn in a canvas, shown through its telv-blob address."""
    webp = s.execute_async(
        "const done = arguments[0]; const c = document.createElement('canvas'); c.width = 8; c.height = 8;"
        "c.toBlob((b) => done(b ? b.type : null), 'image/webp', 0.85);")
    print(f"     (the window encodes pictures as {'WebP' if webp == 'image/webp' else 'JPEG, having no WebP encoder'})")
    s.go(f"/library?shelf=decks&sel={deck}")
    s.click_when(xpath=xbutton("Add card"))
    s.wait_for(css="input[aria-label='Front picture file']")
    s.execute_async(DRAW_INTO, "input[aria-label='Front picture file']", 1600, 1200)
    if not PICTURES:
        s.wait("the upload's answer", lambda: toast_text(s) or s.execute("return document.querySelector('#card-front').value"))
        check(toast_text(s) == "Couldn't save that. Please try again." and
              s.execute("return document.querySelector('#card-front').value") == "",
              f"without the picture store the upload is refused and the card keeps its text ({toast_text(s)})")
        s.click_when(xpath=dialog("Add card") + xbutton("Cancel"))
        return
    s.wait("the picture in the front", lambda: "![](" in (s.execute("return document.querySelector('#card-front').value") or ""))
    type_into(s, "#card-back", "A drawn sun")
    s.click_when(xpath=dialog("Add card") + xbutton("Save"))
    s.wait("the picture card listed", lambda: len(s.find_all(css=".card-row")) == 2)
    s.refresh()
    s.click_when(xpath="(//li[contains(@class,'card-row')])[2]//button[normalize-space(.)='Edit']")
    s.click_when(xpath=dialog("Edit card") + xbutton("Preview"))
    shown = s.wait("the picture loaded", lambda: s.execute(
        "const i = document.querySelector('.card-preview img');"
        "return i && i.complete && i.naturalWidth > 0 ? {src: i.getAttribute('src'), w: i.naturalWidth, h: i.naturalHeight} : null"))
    check(shown["src"].startswith("telv-blob://localhost/") and (shown["w"], shown["h"]) == (1280, 960),
          f"the picture card shows its 1280x960 picture through its telv-blob address ({shown})")
    # File names are matched case-sensitively: the same address with a capital extension is no picture.
    stem, ext = shown["src"].rsplit(".", 1)
    refused = s.execute_async(
        "const [src, done] = arguments; const i = new Image();"
        "i.onload = () => done('load'); i.onerror = () => done('error'); i.src = src;", f"{stem}.{ext.upper()}")
    check(refused == "error", f"the address with .{ext.upper()} fires the picture's error event ({refused})")
    s.click_when(xpath=dialog("Edit card") + xbutton("Cancel"))


def review_and_cram(s, deck):
    s.go(f"/flashcards/review?deck={deck}")
    s.wait_for(css=".fc-card")
    cards = len((app_call(s, "local/flashcards/review", {"deck": deck}).get("body") or {}).get("cards") or [])
    for _ in range(cards):
        reveal_and_grade(s, "Good")
    s.wait_for(xpath="//*[normalize-space(.)='THE LEDGER']")
    body = app_call(s, "local/library", {"shelf": "decks", "sel": deck}).get("body") or {}
    graded = [c for c in (body.get("deck") or {}).get("cards") or [] if c.get("firstReviewedAt")]
    check(cards >= 1 and len(graded) == cards and all(c.get("lastReview") for c in graded),
          f"a review through the screen stores its grade ({len(graded)} of {cards})")
    s.go(f"/flashcards/cram?deck={deck}")
    s.wait_for(css=".fc-card")
    for _ in range(cards):
        reveal_and_grade(s, "Got it")
    s.wait_for(xpath=f"//h1[normalize-space(.)='You knew {cards} of {cards}']")
    check(True, f"a cram of {cards} card(s) ends with its ledger")


def select_n_test(s):
    test = create_item(s, "Test", "Electrolytes")
    s.click_when(xpath=xbutton("Add question"))
    type_into(s, ".question-form textarea", "Which two are cations?")
    for label, text in (("A", "Sodium"), ("B", "Potassium"), ("C", "Chloride")):
        type_into(s, f"input[aria-label='Choice {label}']", text)
    s.click_when(css="button[aria-label='Remove choice D']")
    s.click_when(xpath="//button[@role='radio'][normalize-space(.)='Select N']")
    s.click_when(css="button[aria-label='Choice A is correct']")
    s.click_when(css="button[aria-label='Choice B is correct']")
    s.click_when(xpath=dialog("Add question") + xbutton("Save"))
    s.wait("the question listed", lambda: not s.find_all(xpath=dialog("Add question")) and s.find_all(css=".detail-row"))
    key = s.execute("return document.querySelector('.detail-row .kicker')?.textContent ?? null")
    check(key == "SELECT 2 · KEY A, B", f"the select-2 question is saved with its key ({key})")

    s.click_when(xpath=xbutton("Start quiz"))
    s.wait_for(css=".test-page .opt")
    for text in ("Sodium", "Potassium"):
        s.click_when(xpath=f"//section[contains(@class,'quiz-choices')]//button[contains(@class,'opt')][.//*[normalize-space(.)='{text}']]")
    s.click_when(xpath=xbutton("Check answer"))
    s.wait_for(xpath="//*[normalize-space(.)='Correct.']")
    s.click_when(xpath=xbutton("Finish · See score"))
    s.wait_for(xpath="//h1[normalize-space(.)='You passed.']")
    native = (app_call(s, "local/library/test", {"id": test}).get("body") or {}).get("detail") or {}
    summary = native.get("test") or {}
    check(summary.get("attemptCount") == 1 and summary.get("bestCorrect") == 2,
          f"the finished run is counted with its best ({summary.get('attemptCount')}, {summary.get('bestCorrect')})")
    s.click_when(xpath="//section[contains(@class,'test-result')]" + xbutton("Back to Library"))
    s.wait_for(xpath="//section[@aria-label='Test']//div[contains(@class,'figure')][.//span[normalize-space(.)='BEST']]"
                     "//span[normalize-space(.)='2/2']")
    meta = s.execute("return [...document.querySelectorAll('.lib-row')].find((r) => r.querySelector('.lib-row-name')?.textContent"
                     " === 'Electrolytes')?.querySelector('.lib-row-meta')?.textContent ?? null")
    check(meta == "1 Q · BEST 2/2 · 100% · 1 ATTEMPT", f"the library shows the new best ({meta})")
    return test


def community(s):
    s.go("/bayanihan")
    s.wait("the catalogue's answer", lambda: s.find_all(css=".load-failure") or s.find_all(css=".bayanihan"))
    native = app_call(s, "local/bayanihan", {"tab": "browse"})
    if native.get("status") == 501:
        check(bool(s.find_all(css=".load-failure")), "without the catalogue in the program the screen shows its load failure")
    else:
        check(bool(s.find_all(css=".bayanihan")), f"the catalogue screen opens ({native.get('status')})")


def screenshots(s, deck, test):
    os.makedirs(SHOTS, exist_ok=True)
    op = lambda body: (app_call(s, OP, body).get("body") or {})  # noqa: E731
    folder = op({"op": "folder.create", "kind": "deck", "name": "Cell biology", "parentId": None}).get("id")
    op({"op": "item.move", "kind": "deck", "ids": [deck], "folderId": folder})
    fresh = op({"op": "deck.create", "title": "Heart sounds", "subjectName": "General"}).get("id")
    for front, back in (("S1 is heard loudest at the…", "**Apex** (mitral area)"), ("S2 splits on…", "Inspiration"),
                        ("An S3 in an adult suggests…", "Heart failure (volume overload)")):
        op({"op": "card.create", "deckId": fresh, "front": front, "back": back})
    mock = op({"op": "test.create", "title": "Board rehearsal", "subjectName": "General", "testType": "mock_exam"}).get("id")
    version = ((app_call(s, "local/library/test", {"id": mock}).get("body") or {}).get("detail") or {}).get("version")
    items = [{"type": "single", "stem": f"Question {i + 1}: the normal adult resting heart rate?",
              "options": [{"text": t, "isCorrect": k == 1} for k, t in enumerate(("40–60", "60–100", "100–120", "120–140"))]}
             for i in range(23)]
    op({"op": "test.questions", "id": mock, "version": version, "labelStyle": "letter", "items": items})

    def open_editor(button, name):
        def run():
            s.click_when(xpath=button)
            s.wait_for(xpath=dialog(name))
        return run

    def cram_ledger():
        for _ in range(3):
            reveal_and_grade(s, "Got it")
        s.wait_for(xpath="//h1[starts-with(normalize-space(.), 'You knew')]")

    screens = [
        ("library-tests", f"/library?shelf=tests&sel={test}", ".library .detail-row", None),
        ("library-decks", f"/library?shelf=decks&sel={fresh}", ".library .card-row", None),
        ("library-folder", f"/library?shelf=decks&folder={folder}", ".library section[aria-label='Folder']", None),
        ("editor-card", f"/library?shelf=decks&sel={fresh}", ".library .card-row", open_editor("(//li[contains(@class,'card-row')])[1]//button[normalize-space(.)='Edit']", "Edit card")),
        ("editor-question", f"/library?shelf=tests&sel={test}", ".library .detail-row", open_editor("//button[@aria-label='Edit question 1']", "Question 1")),
        ("test-quiz", f"/test/{test}", ".test-page .opt", None),
        ("test-mock-setup", f"/test/{mock}", ".test-setup .test-duration", None),
        ("review", f"/flashcards/review?deck={fresh}", ".fc-card", None),
        ("cram-ledger", f"/flashcards/cram?deck={fresh}", ".fc-card", cram_ledger),
    ]
    taken = 0
    for theme in ("light", "dark"):
        saved = app_call(s, "/api/telv/settings", {"fields": {"theme": theme}})
        check(saved.get("status") == 200, f"the {theme} theme is saved ({saved.get('status')})")
        for width, height in ((1280, 832), (960, 640)):
            s.set_size(width, height)
            for name, path, ready, prepare in screens:
                s.go(path)
                s.wait(f"{name} in {theme}", lambda: s.find_all(f".app.theme-{theme} {ready}"))
                if prepare:
                    prepare()
                s.execute_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
                s.screenshot(os.path.join(SHOTS, f"{name}-{theme}-{width}x{height}.png"))
                taken += 1
    check(taken == 36, f"{taken} screenshots in {SHOTS}")


def main():
    with window_session("telv-library-window") as session:
        sign_in(session)
        deck = deck_and_card(session)
        picture_card(session, deck)
        review_and_cram(session, deck)
        test = select_n_test(session)
        community(session)
        check(not resources_off_origin(session), f"no request leaves the app's origin ({resources_off_origin(session)[:3]})")
        if SHOTS:
            screenshots(session, deck, test)
    exit_on_failures()


if __name__ == "__main__":
    main()
