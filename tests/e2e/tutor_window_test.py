#!/usr/bin/env python3
"""The tutor in the real window, driven over W3C WebDriver by WebKitWebDriver against the fake
backend's own tutor: a new chat (in Vietnamese and Greek) grows word by word while the address
already names the new conversation; "Stop" ends a stalled turn at once and the program closes its
stream; a PNG drawn in a canvas attaches and goes with the next message; the reply with a mermaid
block shows the drawn diagram once finished; and on a revealed practice question "Ask Velmira about
this" opens the ask screen with the conversation that reached the fake through sync.

With --screenshots DIR it then photographs a turn streaming, a finished reply with its diagram and
the ask screen, light and dark, at 1280x832 and 960x640, into DIR.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: tutor_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import json
import os
import re
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from library_window_test import DRAW_INTO  # noqa: E402
from tutor_stream_headless_test import Fake, sse  # noqa: E402
from main_road_window_test import (SHOTS, answer_current, app_call, install_demo, shoot, sign_in,  # noqa: E402
                                   start_drill, window_session, xbutton)

TURN = "/v1/web-tutor-turn"
CONVERSATION = "/v1/web-tutor-conversation"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
COMPOSER = "textarea[aria-label='Message Velmira']"
LIVE = ".tutor-chat .msg-ai.live .ai-text"
ENTER = "\ue007"
# Long, and in two other scripts: the conversation's title is its first 40 bytes.
FIRST_MESSAGE = ("Giải thích giúp tôi quy trình điều dưỡng — Εξήγησε τη νοσηλευτική διαδικασία βήμα "
                 "προς βήμα, με παραδείγματα από τις εξετάσεις")


def fake_of(s):
    """The test endpoints of the fake that the session's window talks to."""
    return Fake(types.SimpleNamespace(origin=s.fake_origin, ca=s.fake_ca))


def stalled_turn(fake, words):
    """The next turn streams `words` and then holds its connection open, until the client leaves."""
    fake.script(TURN, content_type="text/event-stream", times=1, stall=True, heartbeat=200, piece_gap_ms=40,
                pieces=[sse("delta", {"t": w}) for w in words])


def send(s, text):
    """Types `text` into the composer and sends it with Enter, as a user would."""
    box = s.wait_for(css=COMPOSER)
    s.call("POST", f"/element/{box}/value", {"text": text + ENTER})


def idle(s):
    """No turn streams: the send button is back and no live reply is on screen."""
    return bool(s.find_all("button.send-btn[aria-label='Send']")) and not s.find_all(LIVE) and \
        not s.find_all(".tutor-chat .thinking")


def watch_reply(s):
    """Records every text the live reply shows, with the address at that moment, and whether a
    drawn diagram ever appears inside it."""
    s.execute(
        "window.__live = []; window.__liveDiagram = false;"
        "if (window.__liveWatch) window.__liveWatch.disconnect();"
        "window.__liveWatch = new MutationObserver(() => {"
        "  const el = document.querySelector(arguments[0]);"
        "  if (!el) return;"
        "  if (el.querySelector('img.diagram')) window.__liveDiagram = true;"
        "  const t = el.textContent, last = window.__live[window.__live.length - 1];"
        "  if (!last || last.text !== t) window.__live.push({text: t, path: location.pathname});"
        "});"
        "window.__liveWatch.observe(document.body, {subtree: true, childList: true, characterData: true});", LIVE)


def new_chat(s, fake):
    s.go("/tutor")
    s.wait("the greeting of a new chat", lambda: s.find_all(".tutor-greeting .greeting-title"))
    watch_reply(s)
    turns = len(fake.requests(TURN))
    send(s, FIRST_MESSAGE)
    s.wait("the turn's end", lambda: len(fake.requests(TURN)) > turns and idle(s) and s.find_all(".thread-items .msg-ai"))
    seen = s.execute("return window.__live")
    texts = [x["text"] for x in seen]
    grows = len(texts) >= 3 and all(b.startswith(a) and len(b) > len(a) for a, b in zip(texts, texts[1:]))
    check(grows, f"the new chat's reply grows word by word, each read extending the last ({len(texts)} reads: "
                 f"{[t[-12:] for t in texts[:4]]}...)")
    conv_id = s.path().split("/")[-1]
    check(UUID.match(conv_id) is not None and s.path() == f"/tutor/{conv_id}",
          f'the address becomes "/tutor/<id>" ({s.path()})')
    check(bool(texts) and all(x["path"] == f"/tutor/{conv_id}" for x in seen),
          f"the address names the conversation while the reply still streams ({[x['path'] for x in seen[:2]]})")
    final = s.execute("return [...document.querySelectorAll('.thread-items .msg-ai .ai-text')].pop()?.textContent")
    check(bool(texts) and final is not None and final.strip() == texts[-1].strip(),
          f"the finished reply is the streamed text ({(final or '')[:30]!r})")
    listed = [c["id"] for c in (app_call(s, "local/tutor").get("body") or {}).get("conversations", [])]
    check(conv_id in listed, f"the fake's tutor lists the new conversation ({listed})")
    # (WebKitWebDriver reads no text from an element that clips its overflow: read what it holds.)
    title = s.prop(s.wait_for(css=".tutor-head .tutor-name"), "textContent")
    check(title == FIRST_MESSAGE.encode()[:40].decode(errors="ignore"),
          f"the header names the conversation in its own script ({title!r})")
    bubble = s.execute("return document.querySelector('.thread-items .msg-user .bubble')?.textContent ?? ''")
    check(FIRST_MESSAGE in bubble, f"the user's message stays in the thread ({bubble[:30]!r})")
    return conv_id


def stop_a_turn(s, fake, conv_id):
    stalled_turn(fake, ["Let ", "me ", "think ", "this ", "through: "])
    closed = fake.closed().count(TURN)
    send(s, "And the evaluation step?")
    s.wait("the stalled reply", lambda: "through:" in (s.execute("return document.querySelector(arguments[0])?.textContent", LIVE) or ""))
    reads = len(fake.requests(CONVERSATION))
    s.click_when(css="button.send-btn.stop[aria-label='Stop']")
    s.wait("the turn's end after Stop", lambda: idle(s), timeout=10)
    check(True, '"Stop" ends the stalled turn: the send button is back and no reply streams')
    check(s.path() == f"/tutor/{conv_id}", f"the conversation stays on screen ({s.path()})")
    ok = s.wait("the closed stream", lambda: fake.closed().count(TURN) > closed, timeout=10)
    check(ok, "the program closed the turn's connection to the backend")
    # The thread is read again at once and once more a little later (the server may still be writing).
    twice = s.wait("two reloads", lambda: len(fake.requests(CONVERSATION)) >= reads + 2, timeout=10)
    check(twice, f"the thread reloads twice after Stop ({len(fake.requests(CONVERSATION)) - reads})")


def attach_a_picture(s, fake):
    uploads = len(fake.requests("/v1/web-tutor-attachment"))
    size = s.execute_async(DRAW_INTO, "input[data-picker='image']", 320, 200)
    chip = s.wait("the ready chip", lambda: s.find_all(".composer-chips .attach-chip[data-state='ready']"))
    name = s.prop(chip[0], "textContent")
    check("drawing.png" in name, f"the PNG attaches as a ready chip named after its file ({name!r})")
    sent = fake.requests("/v1/web-tutor-attachment")[uploads:]
    headers = {k.lower(): v for k, v in sent[0]["headers"]} if sent else {}
    check(len(sent) == 1 and "kind=image" in sent[0]["target"] and "name=drawing.png" in sent[0]["target"]
          and headers.get("content-type") == "image/png" and isinstance(size, int) and size > 0,
          f"one upload of the PNG reaches the backend ({[r['target'] for r in sent]}, {headers.get('content-type')})")
    turns = len(fake.requests(TURN))
    send(s, "What does this picture show?")
    s.wait("the turn with the picture", lambda: len(fake.requests(TURN)) > turns and idle(s))
    body = json.loads(fake.requests(TURN)[-1]["body"])
    check(body.get("attachments") == ["att-1"] and body.get("text") == "What does this picture show?",
          f"the message carries the attachment's id ({body.get('attachments')})")
    chips = s.execute("return [...document.querySelectorAll('.thread-items .msg-user')].pop()"
                      "?.querySelector('.bubble-chips')?.textContent ?? ''")
    check("drawing.png" in chips, f"the sent message shows its picture's chip after the thread reloads ({chips!r})")
    check(not s.find_all(".composer-chips .attach-chip"), "the composer's chips are cleared once sent")


def diagram_reply(s, fake):
    watch_reply(s)
    drawn = len(fake.requests("/v1/web-tutor-diagram"))
    send(s, "Draw a diagram of the nursing process")
    img = s.wait("the drawn diagram", lambda: s.execute(
        "const i = [...document.querySelectorAll('.thread-items .msg-ai img.diagram')].pop();"
        "return i && i.complete && i.naturalWidth > 0 ? {src: i.getAttribute('src').slice(0, 22), alt: i.alt} : null"))
    check(img == {"src": "data:image/png;base64,", "alt": "Diagram"} and len(fake.requests("/v1/web-tutor-diagram")) == drawn + 1,
          f"the finished mermaid reply shows its diagram, drawn once by the backend ({img})")
    fits = {}
    for width, height in ((960, 640), (1280, 832)):
        s.set_size(width, height)
        fits[width] = s.execute(
            "const i = [...document.querySelectorAll('.thread-items .msg-ai img.diagram')].pop();"
            "const box = i.closest('.msg-ai').getBoundingClientRect(), r = i.getBoundingClientRect();"
            "return r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;")
    check(all(fits.values()), f"the diagram, wider than a narrow column, stays inside its reply at both sizes ({fits})")
    check(s.execute("return window.__liveDiagram") is False and any("mermaid" in x["text"] or "graph TD" in x["text"]
                                                                    for x in s.execute("return window.__live")),
          "while the reply streamed its code stayed plain text")

    # Opened afresh in the small window, the thread ends at the reply even though the diagram is
    # drawn (and grows the reply) after the thread was first brought to its end.
    s.set_size(960, 640)
    s.go(s.path())
    s.wait("the diagram drawn again", lambda: s.execute(
        "const i = document.querySelector('.thread-items .msg-ai img.diagram'); return i && i.complete && i.naturalWidth > 0"))
    # The last reply's foot is in view (the thread keeps a little padding below it).
    at_end = ("const t = document.querySelector('.tutor-thread').getBoundingClientRect();"
              "const last = [...document.querySelectorAll('.thread-items > *')].pop().getBoundingClientRect();"
              "return last.bottom <= t.bottom + 1 && last.bottom > t.top")
    try:
        s.wait("the thread at its end", lambda: s.execute(at_end), timeout=5)
    except TimeoutError:
        pass
    check(s.execute(at_end), "a conversation opens at its end once its diagram is drawn")
    s.set_size(1280, 832)


def ask_about_a_question(s, fake):
    start_drill(s, 1, False)
    answer_current(s)
    quiz = s.path()
    s.click_when(xpath=xbutton("Ask Velmira about this"))
    s.wait("the ask screen", lambda: s.path().startswith("/ask/") and s.find_all(".tutor.ask .ask-pane"))
    conv_id = s.path().split("?")[0].split("/")[2]
    opener = s.wait("the opening message", lambda: s.execute(
        "return document.querySelector('.tutor.ask .thread-items .msg-ai .ai-text')?.textContent ?? null"))
    check(opener.startswith("Nice — you got this one.") or opener.startswith("No worries — let's untangle this one."),
          f"the ask screen opens the question's conversation with its opener ({opener[:30]!r})")
    asked = [r["target"] for r in fake.requests(CONVERSATION)]
    check(f"{CONVERSATION}?id={conv_id}" in asked,
          f"the conversation was checked at the fake, which holds it through sync ({conv_id}, {asked[-3:]})")
    back = s.attribute(s.wait_for(xpath="//a[normalize-space(.)='Back to question']"), "href")
    check(back is not None and back.endswith(quiz), f'"Back to question" leads back to the quiz ({back})')
    stem = s.execute("return document.querySelector('.ask-pane .ask-pane-body')?.textContent ?? ''")
    check(len(stem.strip()) > 0 and s.find_all(".ask-pane .opts .opt"), "the question pane shows the question and its options")
    check(s.find_all(COMPOSER) and s.text(s.find_all(".ask-head .ask-brand")[0]) == "Ask Velmira",
          "beside it the chat with its composer, under the name Ask Velmira")
    # The chat goes on in that conversation: the reply and the question stay after the thread reloads.
    turns = len(fake.requests(TURN))
    send(s, "Why is my pick a trap?")
    s.wait("the turn's end in the ask screen", lambda: len(fake.requests(TURN)) > turns and idle(s))
    # The turn ends only after the thread was read again: what it shows is what the backend kept.
    kept = s.execute("return [...document.querySelectorAll('.tutor.ask .thread-items .msg-user')].map((m) => m.textContent)")
    replies = len(s.find_all(".tutor.ask .thread-items .msg-ai"))
    check(any("Why is my pick a trap?" in k for k in kept) and replies >= 2 and s.path().startswith(f"/ask/{conv_id}"),
          f"a reply in the ask screen continues the question's conversation ({kept}, {replies} replies)")
    # In the small window the question sits above the chat: a longer thread scrolls inside the
    # chat, never the page, so the header and the composer stay in view.
    s.set_size(960, 640)
    in_view = ("const c = document.querySelector(arguments[0]).getBoundingClientRect();"
               "const h = document.querySelector('.ask-head').getBoundingClientRect();"
               "return h.top >= 0 && c.bottom <= innerHeight && document.scrollingElement.scrollTop === 0")
    try:
        s.wait("the small ask screen settled", lambda: s.execute(in_view, COMPOSER), timeout=5)
    except TimeoutError:
        pass
    check(s.execute(in_view, COMPOSER), "in the small window the ask screen keeps its header and composer in view")
    s.set_size(1280, 832)
    return s.path()


def screenshots(s, fake, conv_id, diagram_conv, ask_path):
    def streaming(s):
        s.go(f"/tutor/{conv_id}")
        s.wait_for(css=".thread-items .msg-ai")
        stalled_turn(fake, ["Ας ", "το ", "δούμε ", "βήμα ", "βήμα: ", "trước ", "hết, ", "nhận ", "định ", "người ",
                            "bệnh, ", "then ", "plan ", "the ", "care…"])
        send(s, "Một câu hỏi nữa — και μία ακόμη ερώτηση")

    def finished(s):
        # The stalled turn of the picture before ends first, as "Stop" would end it.
        s.execute_async("const done = arguments[0];"
                        "window.__TELV__.invoke('tutor_cancel', {}).then(() => done(true), () => done(false));")
        s.go(f"/tutor/{diagram_conv}")

    shoot(s, [("tutor-streaming", streaming, ".tutor-chat .msg-ai.live .ai-text"),
              ("tutor-finished", finished, ".thread-items .msg-ai img.diagram"),
              ("tutor-ask", ask_path, ".tutor.ask .thread-items .msg-ai .ai-text")])


def main():
    with window_session("telv-tutor-window") as s:
        fake = fake_of(s)
        sign_in(s)
        install_demo(s)
        conv_id = new_chat(s, fake)
        stop_a_turn(s, fake, conv_id)
        attach_a_picture(s, fake)
        diagram_reply(s, fake)
        diagram_conv = s.path().split("/")[-1]
        ask_path = ask_about_a_question(s, fake)
        if SHOTS:
            screenshots(s, fake, conv_id, diagram_conv, ask_path)
    exit_on_failures()


if __name__ == "__main__":
    main()
