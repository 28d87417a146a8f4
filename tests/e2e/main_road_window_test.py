#!/usr/bin/env python3
"""The main road in the real window, driven over W3C WebDriver by WebKitWebDriver: a new user
signs in on the fake backend's page, passes the first run, downloads "demo" on "/exams" (the bar
moving), sets up, opens Home and Study, starts a practice drill, answers two questions, leaves it
and opens it again from the topic and from the hub (also after a full reload), reloads
the window (the picks and the position come back) and finishes: the results' percent is the one
the program's own "local/quiz" reply gives.

With --screenshots DIR it then photographs Home, setup, the study hub, practice topics, both quiz
layouts and the results, light and dark, at 1280x832 and 960x640, into DIR.

Run inside `dbus-run-session -- xvfb-run -a`.
usage: main_road_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import base64
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures, start_fake  # noqa: E402

TELV = sys.argv[1]
SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
DRIVER = os.environ.get("TELV_WEBDRIVER", "/usr/bin/WebKitWebDriver")
ORIGIN = "telv-app://localhost"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Waits are deadlines, not pauses: a loaded machine only makes them poll longer.
WAIT = float(os.environ.get("TELV_WINDOW_WAIT", "90"))


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


class Session:
    """A W3C WebDriver session over plain HTTP on loopback."""

    _http = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def __init__(self, port, capabilities):
        self.base = f"http://127.0.0.1:{port}"
        value = self._call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=180)
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self.call("POST", "/timeouts", {"script": int(WAIT * 1000)})

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps({} if body is None else body).encode() if method == "POST" else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with self._http.open(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            value = json.loads(e.read() or b"{}").get("value") or {}
            raise WebDriverError(value.get("error"), value.get("message")) from None

    def call(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.id}{path}", body, timeout)

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}", timeout=60)
        except (WebDriverError, OSError):
            pass

    # Elements
    def find_all(self, css=None, xpath=None):
        using, value = ("xpath", xpath) if xpath else ("css selector", css)
        return [e[ELEMENT] for e in self.call("POST", "/elements", {"using": using, "value": value})]

    def text(self, el):
        return self.call("GET", f"/element/{el}/text")

    def attribute(self, el, name):
        return self.call("GET", f"/element/{el}/attribute/{name}")

    def prop(self, el, name):
        return self.call("GET", f"/element/{el}/property/{name}")

    def click(self, el):
        self.call("POST", f"/element/{el}/click")

    def wait(self, what, probe, timeout=WAIT):
        """Polls `probe` until it answers something true, within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                got = probe()
                if got:
                    return got
            except WebDriverError as e:
                last = e
            time.sleep(0.1)
        raise TimeoutError(f"waited {timeout:.0f} s for {what}" + (f" ({last})" if last else ""))

    def wait_for(self, css=None, xpath=None, timeout=WAIT):
        return self.wait(css or xpath, lambda: (self.find_all(css, xpath) or [None])[0], timeout)

    def click_when(self, css=None, xpath=None, timeout=WAIT):
        """Clicks the first match once it exists and takes the click (not covered, not disabled)."""
        def attempt():
            els = self.find_all(css, xpath)
            if not els or self.prop(els[0], "disabled"):
                return None
            self.click(els[0])
            return els[0]
        return self.wait(f"a clickable {css or xpath}", attempt, timeout)

    # Scripts, navigation and the window
    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=WAIT):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 10)

    def url(self):
        return self.call("GET", "/url")

    def go(self, path):
        self.call("POST", "/url", {"url": ORIGIN + path}, timeout=WAIT)

    def refresh(self):
        self.call("POST", "/refresh", timeout=WAIT)

    def path(self):
        return self.execute("return location.pathname + location.search")

    def set_size(self, width, height):
        self.call("POST", "/window/rect", {"width": width, "height": height})
        self.wait(f"a {width}x{height} viewport",
                  lambda: self.execute("return [innerWidth, innerHeight]") == [width, height], 30)

    def screenshot(self, file):
        with open(file, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot", timeout=WAIT)))


def xbutton(label, exact=True):
    """The XPath of a button (or link) by its visible text."""
    test = f"normalize-space(.)='{label}'" if exact else f"contains(normalize-space(.), '{label}')"
    return f"//*[self::button or self::a][{test}]"


def app_call(s, path, body=None):
    """The program's own reply to an app_call, made through the page's bridge: {status, body}."""
    text = s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TELV__.invoke('app_call', {path: arguments[0], body: arguments[1]})"
        "  .then((t) => done({ok: t}), (e) => done({error: String(e)}));",
        path, body or {})
    if not isinstance(text, dict) or not isinstance(text.get("ok"), str):
        return {"status": None, "body": text}
    return json.loads(text["ok"])


def resources_off_origin(s):
    """Addresses the page fetched from anywhere but the program's own schemes."""
    names = s.execute("return performance.getEntriesByType('resource').map((e) => e.name)") or []
    own = ("telv-app://localhost/", "ipc://localhost/", "telv-asset:", "telv-blob:", "data:", "blob:")
    return [n for n in names if not n.startswith(own)]


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def start_driver(env):
    port = free_port()
    driver = subprocess.Popen([DRIVER, f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    while time.monotonic() < deadline:
        try:
            with opener.open(f"http://127.0.0.1:{port}/status", timeout=5) as r:
                if json.loads(r.read())["value"].get("ready"):
                    return driver, port
        except OSError:
            time.sleep(0.1)
    driver.kill()
    raise RuntimeError("WebKitWebDriver did not come up")


def quiz_state(s):
    """What the runner shows: its position line and each option's classes."""
    return s.execute(
        "return {pos: document.querySelector('.quiz-pos .mono')?.textContent ?? null,"
        " opts: [...document.querySelectorAll('.quiz-choices .opt')].map((o) => o.className)}")


def answer_current(s):
    """Picks options in order until the runner takes the answer, submits it and waits for the
    verdict. Returns the option classes of the revealed question."""
    submit = xbutton("Submit answer")
    options = s.wait_for(css=".quiz-choices .opt")
    count = len(s.find_all(".quiz-choices .opt"))
    for i in range(count):
        el = s.find_all(".quiz-choices .opt")[i]
        s.click(el)
        button = s.find_all(xpath=submit)
        if button and not s.prop(button[0], "disabled"):
            break
    del options
    s.click_when(xpath=submit)
    s.wait("the verdict", lambda: s.find_all(".verdict-panel, .quiz-question .verdict") or
           s.find_all(xpath=xbutton("Next question")) or s.find_all(xpath=xbutton("Finish · See verdict")))
    return quiz_state(s)["opts"]


def drill_shown(s):
    """The runner's position and how many of its ticks show a verdict, once it is on display."""
    s.wait("the runner", lambda: s.find_all(".quiz-page .quiz-choices .opt"))
    return quiz_state(s)["pos"], len(s.find_all(".quiz-each .tick.good, .quiz-each .tick.mid, .quiz-each .tick.bad"))


def reopen_drill(s, quiz_id, pos):
    """Leaves the drill by its close link and opens it again from the topic's "Resume", from the
    hub's "Pick up where you left off" and, after a full reload of the hub, from there once more:
    each time at the position `pos` with both answers shown."""
    resume_topic = "//a[starts-with(normalize-space(.), 'Resume · ')]"
    resume_row = f"//a[contains(@class,'resume-row')][contains(@href, '/quiz/{quiz_id}')]"
    leave = "a[aria-label='Leave this drill (it stays saved)']"

    s.click_when(css=leave)
    link = s.wait_for(xpath=resume_topic)
    label = s.text(link)
    check(label == "Resume · 2/" + pos.split("/")[1].strip(), f'the topic offers "{label}" after two answers')
    s.click(link)
    check(drill_shown(s) == (pos, 2), f"reopened from the topic, the drill stands at {pos} with two answers ({drill_shown(s)})")

    s.click_when(css=leave)
    s.click_when(xpath="//nav[@aria-label='Main']//a[normalize-space(.)='Study']")
    row = s.wait_for(xpath=resume_row)
    count = s.text(s.wait_for(xpath=resume_row + "//*[contains(@class,'resume-count')]"))
    check(count == "2/" + pos.split("/")[1].strip(), f'the hub\'s row counts "{count}" after two answers')
    s.click(row)
    check(drill_shown(s) == (pos, 2), f"reopened from the hub, the drill stands at {pos} with two answers ({drill_shown(s)})")

    s.click_when(css=leave)
    s.click_when(xpath="//nav[@aria-label='Main']//a[normalize-space(.)='Study']")
    s.wait_for(xpath=resume_row)
    s.refresh()
    s.click_when(xpath=resume_row)
    check(drill_shown(s) == (pos, 2), f"after a full reload of the hub, the drill stands at {pos} with two answers ({drill_shown(s)})")


def start_sign_in(s):
    """Signed out: past the intro (shown once) to the sign-in screen, and "Continue with Google"."""
    first = s.wait("the first screen", lambda: s.find_all(".intro-skip") or s.find_all(xpath=xbutton("Continue with Google", False)))
    if s.find_all(".intro-skip"):
        s.click(first[0])
    s.click_when(xpath=xbutton("Continue with Google", False))


def sign_in(s):
    """A new user signs in and continues past the first run, up to the setup screen."""
    start_sign_in(s)

    # The fake's page answers, the test opener launches the program with the callback link, and
    # the running window takes it over: signed in, the first run brings the new account's data
    # down and, with no exam to suggest, goes on to the setup screen by itself.
    ended = s.wait("the end of the first run",
                   lambda: ("setup" if s.path() == "/setup" and s.find_all(".setup-wizard") else None)
                   or ("failed" if s.find_all(xpath=xbutton("Continue anyway")) else None), timeout=WAIT * 2)
    check(ended == "setup", f"the first run ends on the setup screen, not in its error state ({ended})")
    if ended != "setup":
        s.click(s.find_all(xpath=xbutton("Continue anyway"))[0])
        s.wait("the setup screen", lambda: s.path() == "/setup" and s.find_all(".setup-wizard"))


def install_demo(s):
    """Signed in on the setup screen: downloads "demo" on "/exams" (its bar moving forward), then
    passes setup untouched to Home."""
    # "/exams": download "demo" and watch its bar.
    s.go("/exams")
    # The row of "demo" (its short name "Demo"; "demo2" is "Demo 2").
    row = "//li[contains(@class,'exam-row')][.//span[contains(@class,'help') and starts-with(normalize-space(.), 'Demo ·')]]"
    s.wait_for(xpath=row + "//button[normalize-space(.)='Download']")
    s.execute(
        "window.__bar = []; new MutationObserver(() => {"
        "  const f = document.querySelector('.exam-progress .bar-fill');"
        "  if (f && window.__bar[window.__bar.length - 1] !== f.style.width) window.__bar.push(f.style.width);"
        "}).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['style']});")
    s.click_when(xpath=row + "//button[normalize-space(.)='Download']")
    s.wait_for(xpath=row + "//span[normalize-space(.)='ON THIS COMPUTER']", timeout=WAIT * 3)
    widths = [float(w.rstrip("%")) for w in s.execute("return window.__bar") or [] if w.endswith("%")]
    check(len(set(widths)) >= 2 and widths == sorted(widths),
          f'"demo" downloads on "/exams" with its bar moving forward ({widths})')
    check(not resources_off_origin(s), f"no request leaves the app's origin ({resources_off_origin(s)[:3]})")

    # Setup, untouched, then Home.
    s.go("/")
    s.wait("the setup screen again", lambda: s.path() == "/setup" and s.find_all(".setup-wizard"))
    s.click_when(xpath=xbutton("Continue"))
    s.click_when(xpath=xbutton("Open Home"))
    s.wait("Home", lambda: s.path() == "/" and s.find_all(".page.home"))
    check(bool(s.find_all(".home .exam-chip")), "setup done, Home opens with the exam's chip")


def road(s, fake_origin):
    sign_in(s)
    check(True, "sign in on the fake's page, the first run passed: the setup screen opens")
    install_demo(s)

    # Study → Practice → the first chapter → the drill of its first topic.
    s.click_when(xpath="//nav[@aria-label='Main']//a[normalize-space(.)='Study']")
    s.click_when(xpath="//a[contains(@class,'mode-card')][.//span[normalize-space(.)='Practice']]")
    s.click_when(css=".chapter-card")
    s.click_when(xpath=xbutton("Begin drill"))
    s.wait("the runner", lambda: s.path().startswith("/quiz/") and s.find_all(".quiz-page"))
    quiz_id = s.path().split("/")[2]

    # Two answers, the runner moved on to the third question.
    first_opts = answer_current(s)
    s.click_when(xpath=xbutton("Next question"))
    s.wait("the second question", lambda: quiz_state(s)["pos"] and not s.find_all(xpath=xbutton("Next question")))
    second_opts = answer_current(s)
    s.click_when(xpath=xbutton("Next question"))
    s.wait("the third question", lambda: not s.find_all(xpath=xbutton("Next question")))
    before = quiz_state(s)
    native = app_call(s, "local/quiz", {"id": quiz_id})
    view = native.get("body") or {}
    check(native.get("status") == 200 and view.get("currentIndex") == 2
          and sum(1 for it in view.get("items", []) if it.get("revealed")) == 2,
          f"the program holds two revealed answers and the position 3 ({native.get('status')}, {view.get('currentIndex')})")

    reopen_drill(s, quiz_id, before["pos"])

    s.refresh()
    s.wait("the runner after the reload", lambda: s.find_all(".quiz-page .quiz-choices .opt"))
    after = quiz_state(s)
    check(after["pos"] == before["pos"], f"the reload comes back at the same question ({before['pos']} → {after['pos']})")
    s.click_when(xpath=xbutton("Previous"))
    s.wait("the second question", lambda: s.find_all(xpath=xbutton("Next question")))
    back_second = quiz_state(s)["opts"]
    s.click_when(xpath=xbutton("Previous"))
    s.wait("the first question", lambda: quiz_state(s)["pos"] != after["pos"] and not s.find_all(xpath=xbutton("Previous")))
    back_first = quiz_state(s)["opts"]
    check(back_first == first_opts and back_second == second_opts and any("picked" in c or "correct" in c or "wrong" in c
                                                                          for c in first_opts),
          f"both answers' picks come back after the reload ({first_opts} / {back_first})")

    # Back to where the user was; the rest answered, then the verdict.
    for _ in range(2):
        s.click_when(xpath=xbutton("Next question"))
    s.wait("the third question", lambda: quiz_state(s)["pos"] == after["pos"])
    while True:
        answer_current(s)
        if s.find_all(xpath=xbutton("Finish · See verdict")):
            break
        s.click_when(xpath=xbutton("Next question"))
    s.click_when(xpath=xbutton("Finish · See verdict"))
    seal = s.wait_for(css=".results-page .seal-pct", timeout=WAIT)
    shown = s.text(seal)
    native = app_call(s, "local/quiz", {"id": quiz_id})
    result = (native.get("body") or {}).get("result") or {}
    earned, possible = result.get("earned"), result.get("possible")
    want = round(100 * earned / possible) if isinstance(earned, (int, float)) and possible else None
    check(native.get("status") == 200 and want is not None and shown == f"{want}%",
          f'the results show the percent of the native result ({shown}; {earned} of {possible})')
    check(not resources_off_origin(s), f"no request leaves the app's origin ({resources_off_origin(s)[:3]})")
    return quiz_id


def start_drill(s, topic_row, reveal_end):
    """Starts a practice drill on the first chapter's topic row `topic_row`; its quiz id."""
    s.go("/study/practice")
    s.click_when(css=".chapter-card")
    s.click_when(xpath=f"(//a[contains(@class,'toc-row')])[{topic_row}]")
    s.wait("the topic", lambda: s.find_all(f"li:nth-child({topic_row}) > a.toc-row.on"))
    if reveal_end:
        s.click_when(xpath="//button[@role='radio'][.//span[normalize-space(.)='At the end']]")
    s.click_when(xpath=xbutton("Begin drill"))
    s.wait("the runner", lambda: s.path().startswith("/quiz/") and s.find_all(".quiz-page .opt"))
    return s.path().split("/")[2]


def screenshots(s, finished_id):
    os.makedirs(SHOTS, exist_ok=True)
    each_id = start_drill(s, 2, False)
    answer_current(s)
    end_id = start_drill(s, 3, True)
    s.click_when(css=".quiz-main .opt")
    subject = app_call(s, "local/study").get("body", {})
    subjects = [x for x in (subject.get("overview") or subject).get("subjects", []) if x.get("questions", 0) > 0] \
        if isinstance(subject, dict) else []
    practice = f"/study/practice/{subjects[0]['id']}" if subjects else "/study/practice"
    screens = [("home", "/", ".page.home .heat-grid"), ("setup", "/setup", ".setup-wizard .wizard-foot"),
               ("study", "/study", ".mode-grid"), ("practice-topics", practice, ".setup-pane"),
               ("quiz-each", f"/quiz/{each_id}", ".quiz-layout-each .verdict-panel, .quiz-layout-each .opt"),
               ("quiz-end", f"/quiz/{end_id}", ".quiz-layout-end .rail-grid"),
               ("results", f"/quiz/{finished_id}", ".results-page .seal-pct")]
    shoot(s, screens)


def shoot(s, screens):
    """Photographs each (name, path, ready selector) in both themes at both window sizes into SHOTS.
    A path may be a function of the session that brings the screen up itself."""
    taken = 0
    for theme in ("light", "dark"):
        saved = app_call(s, "/api/telv/settings", {"fields": {"theme": theme}})
        check(saved.get("status") == 200, f"the {theme} theme is saved ({saved})")
        for width, height in ((1280, 832), (960, 640)):
            s.set_size(width, height)
            for name, path, ready in screens:
                if callable(path):
                    path(s)
                else:
                    s.go(path)
                s.wait(f"{name} in {theme}", lambda: s.find_all(f".app.theme-{theme} " + ready.replace(", ", f", .app.theme-{theme} ")))
                # Fonts and the first frame of any entrance settle before the picture.
                s.execute_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
                s.screenshot(os.path.join(SHOTS, f"{name}-{theme}-{width}x{height}.png"))
                taken += 1
    check(taken == 4 * len(screens), f"{taken} screenshots in {SHOTS}")


@contextlib.contextmanager
def window_session(prefix, binary=None, fake_args=(), env_extra=None):
    """The fake backend, WebKitWebDriver and a session driving `telv --automation` against them, on
    this test's private session bus; all stopped afterwards. Yields the session; a WebDriver
    failure inside the block is checked as "<prefix> goes on" with a picture of where it stopped.
    `binary` runs another program file than the build's, `fake_args` go to the fake and
    `env_extra` to the program's environment."""
    tmp = tempfile.mkdtemp(prefix=prefix + "-")
    fake = driver = session = None
    try:
        fake, env, deployment, fake_origin, fake_ca = start_fake(tmp, fake_args)
        env.update(env_extra or {})
        # The window lives on this test's private session bus; start_fake leaves the twin none.
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        env["NO_AT_BRIDGE"] = "1"
        driver, port = start_driver(env)
        session = Session(port, {"webkitgtk:browserOptions": {
            "binary": binary or TELV, "args": ["--automation", "--deployment", deployment]}})
        session.fake_origin, session.fake_ca = fake_origin, fake_ca
        check(session.capabilities.get("browserName") == "telv",
              f"WebKitWebDriver drives the program's own window ({session.capabilities.get('browserName')})")
        yield session
    except (TimeoutError, WebDriverError, RuntimeError) as e:
        check(False, f"the road goes on: {e}")
        if session is not None:
            try:
                where = session.path()
                picture = os.path.join(tempfile.gettempdir(), prefix + "-failure.png")
                session.screenshot(picture)
                print(f"     (at {where}; a picture in {picture})")
            except (WebDriverError, OSError):
                pass
    finally:
        if session is not None:
            session.close()
        if driver is not None:
            driver.terminate()
            try:
                driver.wait(timeout=30)
            except subprocess.TimeoutExpired:
                driver.kill()
        if fake is not None:
            fake.terminate()
            fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    with window_session("telv-main-road") as session:
        quiz_id = road(session, None)
        if SHOTS:
            screenshots(session, quiz_id)
    exit_on_failures()


if __name__ == "__main__":
    main()
