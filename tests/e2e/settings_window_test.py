#!/usr/bin/env python3
"""Settings, announcements and AI credits in the real window, driven over W3C WebDriver by
WebKitWebDriver against the fake backend with its sample announcement: a new user signs in; the
announcement opens by itself once, its banner loaded from the backend's origin under the page's
policy; the theme changes to light; About names the version; the credits screen shows the fake's
balance. The program then restarts: the user is still signed in (the real keychain keeps the key),
the theme is still light and the announcement stays quiet.

With --screenshots DIR it then photographs the four settings sections, the announcements dialog
and the credits screen, light and dark, at 1280x832 and 960x640, into DIR.

Run under tests/platform/with_keyring.sh and `xvfb-run -a`.
usage: settings_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import (Session, WebDriverError, app_call, start_driver, start_fake,  # noqa: E402
                                   xbutton)

TELV = sys.argv[1]
SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
BANNER = "/storage/v1/object/public/telv-announcements/desktop/welcome-banner.png"
TITLE = "Welcome to Telv on your computer"
SECTIONS = ("account", "appearance", "data", "about")


def window_gone(config_home, timeout=60):
    """Waits until no program of this build started for this test runs any more (the single
    instance would otherwise hand the next launch over to the closing one). Other tests run the
    same build at the same time, so only programs with this test's configuration folder count."""
    exe = os.path.realpath(TELV)
    mark = ("XDG_CONFIG_HOME=" + config_home).encode()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        running = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") != exe:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        running.append(pid)
            except OSError:
                pass
        if not running:
            return True
        time.sleep(0.1)
    return False


def open_window(port, deployment):
    s = Session(port, {"webkitgtk:browserOptions": {"binary": TELV, "args": ["--automation", "--deployment", deployment]}})
    check(s.capabilities.get("browserName") == "telv", "WebKitWebDriver drives the program's own window")
    return s


def sign_in(s):
    first = s.wait("the first screen", lambda: s.find_all(".intro-skip") or s.find_all(xpath=xbutton("Continue with Google", False)))
    if s.find_all(".intro-skip"):
        s.click(first[0])
    s.click_when(xpath=xbutton("Continue with Google", False))
    # The first run brings the new account's data down and goes on to setup by itself.
    s.wait("the setup screen", lambda: s.path() == "/setup", timeout=180)


def banner(s):
    """The banner of the open dialog once it has loaded: its address and drawn width."""
    return s.execute("const i = document.querySelector('.ann-dialog .ann-banner');"
                     "return i && i.complete && i.naturalWidth > 0 ? [i.currentSrc || i.src, i.naturalWidth] : null")


def quiet_announcements(s):
    """The side bar's button is there, nothing unread, and no dialog opened by itself."""
    button = s.wait_for(css=".ann-button")
    return (s.text(button).strip() == "Announcements" and not s.find_all(".ann-unread-dot")
            and not s.find_all(".ann-dialog"))


def first_run(s, fake_origin):
    sign_in(s)
    s.go("/settings")
    s.wait_for(xpath=f"//*[contains(@class,'ann-dialog')]//h2[normalize-space(.)='{TITLE}']")
    src, width = s.wait("the banner", lambda: banner(s))
    check(src == fake_origin + BANNER and width == 640,
          f"the announcement opens by itself with its banner from the backend's origin ({src}, {width} px)")
    fetched = s.execute("return performance.getEntriesByType('resource').map((e) => e.name)") or []
    check(fake_origin + BANNER in fetched, "the page itself fetched the banner from the backend")
    # The body's rich text loads after the dialog opens and pushes "Got it" down: a click aimed
    # before that lands where the button was.
    s.wait_for(css=".ann-dialog .ann-body:not([aria-busy])")
    s.click_when(xpath=xbutton("Got it"))
    s.wait("the dialog to close", lambda: not s.find_all(".ann-dialog"))
    s.refresh()
    s.wait_for(css=".settings")
    check(s.wait("the announcements button", lambda: quiet_announcements(s)), "a reload keeps the seen announcement quiet")

    s.go("/settings?section=appearance")
    s.click_when(xpath="//button[@role='radio'][.//span[normalize-space(.)='Light']]")
    s.wait("the light theme", lambda: s.find_all(".app.theme-light"))
    check(True, "the theme changes to light")

    s.go("/settings?section=about")
    about = s.wait_for(css=".about-build")
    check(s.wait("the version", lambda: "Version 0.1.7" in s.text(about)), f"About names the version ({s.text(about)!r})")

    s.go("/credits")
    figure = s.wait_for(xpath="//*[contains(@class,'credits-number')][normalize-space(.)!='']")
    check(s.text(figure) == "25", f"the credits screen shows the backend's balance ({s.text(figure)})")


def after_restart(s):
    s.wait("the window signed in", lambda: s.find_all(".sidebar") or s.find_all(".setup-wizard"))
    s.go("/settings")
    s.wait_for(css=".settings")
    check(bool(s.find_all(".app.theme-light")), "after a restart the theme is still light")
    # The settings read before the restart were kept for it: the window opened in the light theme.
    opened = s.execute("return window.__TELV_START_THEME__ || null")
    check(opened == "light", f"the window opened in the theme last used ({opened})")
    check(s.wait("the announcements button", lambda: quiet_announcements(s)), "after a restart the announcement stays quiet")


def screenshots(s):
    os.makedirs(SHOTS, exist_ok=True)
    screens = [(f"settings-{x}", "/settings" if x == "account" else f"/settings?section={x}", ".settings-body .card")
               for x in SECTIONS]
    screens += [("credits", "/credits", ".credits .credits-figure"), ("announcements", "/settings", ".ann-dialog .ann-banner")]
    taken = 0
    for theme in ("light", "dark"):
        saved = app_call(s, "/api/telv/settings", {"fields": {"theme": theme}})
        check(saved.get("status") == 200, f"the {theme} theme is saved")
        for width, height in ((1280, 832), (960, 640)):
            s.set_size(width, height)
            for name, path, ready in screens:
                s.go(path)
                if name == "announcements":
                    s.click_when(css=".ann-button")
                    s.wait("the banner", lambda: banner(s))
                s.wait(f"{name} in {theme}", lambda: s.find_all(f".app.theme-{theme} {ready}"))
                s.execute_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
                s.screenshot(os.path.join(SHOTS, f"{name}-{theme}-{width}x{height}.png"))
                taken += 1
    check(taken == 24, f"{taken} screenshots in {SHOTS}")


def main():
    tmp = tempfile.mkdtemp(prefix="telv-settings-window-")
    fake = driver = session = None
    try:
        fake, env, deployment, fake_origin, _ = start_fake(tmp, ("--sample-announcement",))
        # The real keychain of this test's private session bus keeps the key across the restart.
        env.pop("TELV_TEST_KEYCHAIN", None)
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        env["NO_AT_BRIDGE"] = "1"
        driver, port = start_driver(env)
        session = open_window(port, deployment)
        first_run(session, fake_origin)
        session.close()
        check(window_gone(env["XDG_CONFIG_HOME"]), "the program ends with its window")
        session = open_window(port, deployment)
        after_restart(session)
        if SHOTS:
            screenshots(session)
    except (TimeoutError, WebDriverError, RuntimeError) as e:
        check(False, f"the walk goes on: {e}")
        if session is not None:
            try:
                where = session.path()
                session.screenshot(os.path.join(tempfile.gettempdir(), "telv-settings-failure.png"))
                print(f"     (at {where}; a picture in {tempfile.gettempdir()}/telv-settings-failure.png)")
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
    exit_on_failures()


if __name__ == "__main__":
    main()
