#!/usr/bin/env python3
"""Guided quizzes and duels in the real window, driven over W3C WebDriver by WebKitWebDriver: a
new user installs "demo", asks the fake's tutor for a quiz, takes it in the quiz runner with its
picture served from the installed content ("telv-asset"), finishes it and is back with the tutor;
then plays a ranked duel against the fake's bot to its result.

With --screenshots DIR it also photographs the guided quiz, the duel match and its result, light
and dark, at 1280x832 and 960x640, into DIR.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: online_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import SHOTS, WAIT, app_call, sign_in, window_session, xbutton  # noqa: E402

DUEL_WAIT = WAIT * 2


def install_demo(s):
    s.go("/exams")
    row = "//li[contains(@class,'exam-row')][.//span[contains(@class,'help') and starts-with(normalize-space(.), 'Demo ·')]]"
    s.click_when(xpath=row + "//button[normalize-space(.)='Download']")
    s.wait_for(xpath=row + "//span[normalize-space(.)='ON THIS COMPUTER']", timeout=WAIT * 3)


def type_into(s, el, text):
    s.call("POST", f"/element/{el}/value", {"text": text})


def set_theme(s, theme):
    """Saves the theme and reloads the page where it stands, so that it shows in that theme."""
    saved = app_call(s, "/api/telv/settings", {"fields": {"theme": theme}})
    check(saved.get("status") == 200, f"the {theme} theme is saved ({saved})")
    s.go(s.path())


def snap(s, name, ready, theme):
    """Photographs the screen as it stands in `theme`, at both window sizes, into SHOTS."""
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    for width, height in ((1280, 832), (960, 640)):
        s.set_size(width, height)
        s.wait(f"{name} in {theme}", lambda: s.find_all(f".app.theme-{theme} {ready}"))
        # Fonts and the first frames after the resize settle before the picture.
        s.execute_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                        " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
        s.screenshot(os.path.join(SHOTS, f"{name}-{theme}-{width}x{height}.png"))
    s.set_size(1280, 832)


def images_loaded(s):
    """The quiz page's pictures: their addresses and whether each has drawn."""
    return s.execute("return [...document.querySelectorAll('.quiz-page img')]"
                     ".map((i) => [i.getAttribute('src'), i.complete && i.naturalWidth > 0])")


def guided_quiz(s):
    s.go("/tutor")
    box = s.wait_for(css="textarea.composer-input")
    type_into(s, box, "Give me a quiz on the first topic")
    s.click_when(css="button.send-btn[aria-label='Send']")
    start = "//section[contains(@class,'tutor-card')]" + xbutton("Start quiz")

    # A card shown while the conversation's route settles may miss a click: click again if so.
    def opened():
        if s.path().startswith("/quiz/"):
            return s.find_all(".quiz-page .opt")
        button = s.find_all(xpath=start)
        if button and not s.prop(button[0], "disabled"):
            s.click(button[0])
            time.sleep(1.0)
        return None
    s.wait("the guided quiz", opened)
    quiz_id = s.path().split("/")[2].split("?")[0]
    check("GUIDED PATH" in (s.text(s.wait_for(css=".quiz-page .kicker")) or "").upper(),
          "the tutor's quiz opens in the quiz runner as a guided quiz")
    native = app_call(s, "local/quiz", {"id": quiz_id})
    check(native.get("status") == 200 and "access" not in (native.get("body") or {}),
          f"the runner reads it through the program ({native.get('status')})")
    # Some questions carry pictures: served from the installed exam.
    count = len((native.get("body") or {}).get("items", []))
    for index in range(count):
        pictures = s.wait("the question's pictures", lambda: images_loaded(s) or [["none", True]])
        if any(src != "none" for src, _ in pictures):
            check(all(src.startswith("telv-asset://localhost/demo/") for src, _ in pictures),
                  f"question {index + 1}'s pictures come from the installed exam ({pictures})")
            ok = s.wait("the pictures drawn", lambda: all(done for _, done in images_loaded(s)))
            check(bool(ok), f"and they are drawn ({images_loaded(s)})")
        if index == 1 and SHOTS:
            for theme in ("light", "dark"):
                set_theme(s, theme)
                snap(s, "guided-quiz", ".quiz-page .opt", theme)
        s.click_when(css=".quiz-choices .opt, .quiz-main .opt")
        for el in s.find_all(css=".quiz-choices .opt, .quiz-main .opt")[1:]:
            button = s.find_all(xpath=xbutton("Submit answer"))
            if button and not s.prop(button[0], "disabled"):
                break
            s.click(el)
        s.click_when(xpath=xbutton("Submit answer"))
        if index + 1 < count:
            s.click_when(xpath=xbutton("Next question"))
    s.click_when(xpath=xbutton("Finish · See verdict"))
    s.wait("the guided result", lambda: s.find_all(".results-page .seal-pct"))
    finished = app_call(s, "local/quiz", {"id": quiz_id})
    check((finished.get("body") or {}).get("status") == "finished", "the backend holds the quiz as finished")
    s.click_when(css="a[aria-label='Back to the tutor']")
    s.wait("the tutor with the quiz's score",
           lambda: s.find_all(xpath="//p[contains(@class,'answered-line')][contains(normalize-space(.), 'Pre-quiz')]"))
    check(True, "back with the tutor, the quiz's score answers its card")


def duel(s, theme=None):
    if theme:
        set_theme(s, theme)
    s.go("/study/duel")
    s.click_when(xpath="//button[contains(@class,'match-choice')][contains(normalize-space(.), 'Ranked Match')]")
    s.click_when(xpath="//div[contains(@class,'duel-confirm')]" + xbutton("Accept"), timeout=DUEL_WAIT)
    # Each question, once it has started, takes a pick and is locked in, until the result shows.
    locked = 0

    def play():
        nonlocal locked
        if s.find_all(".duel-result .result-verdict"):
            return True
        lock = s.find_all(css=".lock-btn")
        if not lock:
            return None
        for el in [None] + s.find_all(".duel-question .opts button"):
            if not s.prop(lock[0], "disabled"):
                s.click(lock[0])
                locked += 1
                if locked == 1:
                    snap(s, "duel-match", ".duel-match", theme)
                return None
            if el is not None:
                s.click(el)
        return None
    s.wait("the duel's result", play, timeout=DUEL_WAIT * 2)
    check(locked >= 2, f"answers were locked in ({locked})")
    result = s.wait_for(css=".duel-result .result-verdict", timeout=DUEL_WAIT)
    check(bool(s.text(result)), f"the ranked duel with the bot reaches its result ({s.text(result)})")
    snap(s, "duel-result", ".duel-result", theme)


def main():
    with window_session("telv-online-window") as s:
        sign_in(s)
        install_demo(s)
        check(True, '"demo" installed from "/exams"')
        guided_quiz(s)
        for theme in ("light", "dark") if SHOTS else (None,):
            duel(s, theme)
    exit_on_failures()


if __name__ == "__main__":
    main()
