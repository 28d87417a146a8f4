#!/usr/bin/env python3
"""The update offer in the real window, driven over WebDriver: a copy of telv signed in against
the fake backend, which offers 0.1.8 with a tiny "new version" program as the package. After
update_check and a reload the dialog says the version is ready; "Restart to update" shows
"Saving your study…" and then "Downloading N%", and the new program runs in the window's process
with its arguments. With the backend's floor at 0.1.8 the gate's "Update now" does the same; and
when the package stops coming after its head, closing the window ends the program within 2 s,
leaving the program file as it was.

usage: update_window_test.py <telv> <telv-fake-backend> <telv-test-opener> [--screenshots DIR]

With --screenshots DIR it photographs the offer's dialog (light and dark) and, in a third run
whose download hangs half way, the gate while it downloads (always dark), at 1280x832 and 960x640.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import check, exit_on_failures  # noqa: E402
from main_road_window_test import TELV, app_call, sign_in, start_sign_in, window_session, xbutton  # noqa: E402
from update_headless_test import FIXTURE, fake_post, fake_requests  # noqa: E402
from window_test import close_window, run  # noqa: E402

SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None

WATCH_LABELS = (
    "window.__labels = []; new MutationObserver(() => {"
    "  for (const b of document.querySelectorAll('button')) {"
    "    const t = b.textContent.trim();"
    "    if (window.__labels[window.__labels.length - 1] !== t && /Saving|Downloading|Restarting/.test(t)) window.__labels.push(t);"
    "  }"
    "}).observe(document.body, {subtree: true, childList: true, characterData: true});")


def program_processes(path):
    """pid -> arguments of each process running the program file `path`."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/exe") == path:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    found[int(pid)] = [a.decode() for a in f.read().split(b"\0") if a]
        except OSError:
            pass
    return found


def read_record(record, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(record):
            lines = open(record).read().splitlines()
            if len(lines) >= 2:
                return lines
        time.sleep(0.1)
    return []


def install_and_watch(s, click, record, window, what):
    """Clicks the install button, collecting its labels until the new program has run."""
    s.execute(WATCH_LABELS)
    s.click_when(xpath=click)
    # The labels are read while the window lives; the new program ends it.
    labels = []
    end = time.monotonic() + 60
    while not os.path.exists(record) and time.monotonic() < end:
        try:
            labels = s.execute("return window.__labels") or labels
        except Exception:  # the window went away between the look at the record and this call
            break
        time.sleep(0.05)
    lines = read_record(record)
    pid, args = window
    check(lines[:1] == [str(pid)], f"{what}: the new version runs in the window's process ({lines[:1]} vs {pid})")
    check(lines[1:] == args, f"{what}: with the window's arguments")
    return labels


def one_run(prefix, fake_args, road, installs=True):
    tmp = tempfile.mkdtemp(prefix=prefix + "-files-")
    try:
        package = os.path.join(tmp, "new-version")
        with open(package, "w") as f:
            f.write(FIXTURE)
        copy = os.path.join(tmp, "bin", "telv")
        os.makedirs(os.path.dirname(copy))
        shutil.copyfile(TELV, copy)
        os.chmod(copy, 0o755)
        record = os.path.join(tmp, "record")
        with window_session(prefix, binary=copy,
                            fake_args=["--update-version", "0.1.8", "--update-package", package, *fake_args],
                            env_extra={"TELV_FIXTURE_RECORD": record}) as s:
            windows = program_processes(copy)
            check(len(windows) == 1, f"one window runs the copy ({len(windows)})")
            road(s, record, next(iter(windows.items())))
            if installs:
                with open(copy, "rb") as f, open(package, "rb") as g:
                    check(f.read() == g.read(), "the copy now holds the new version")

    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def slow_package(s, stall=False):
    """The package in small pieces 100 ms apart, so the window shows the download's progress;
    with `stall` its second half never comes."""
    pieces = [FIXTURE[i:i + 16] for i in range(0, len(FIXTURE), 16)]
    fake_post(s.fake_origin, s.fake_ca, "/__fake/script", {
        "path": "/desktop/telv-0.1.8", "pieces": pieces, "piece_gap_ms": 100, "sized": True, "stall": stall,
        "content_type": "application/octet-stream"})


def photograph(s, name, ready_xpath, themes=("light", "dark")):
    """`name` at both sizes into SHOTS, once `ready_xpath` shows, in each of `themes`, saved and
    the page reloaded (one theme alone is the one the window started in)."""
    os.makedirs(SHOTS, exist_ok=True)
    for theme in themes:
        if len(themes) > 1:
            saved = app_call(s, "/api/telv/settings", {"fields": {"theme": theme}})
            check(saved.get("status") == 200, f"the {theme} theme is saved ({saved})")
            s.refresh()
        for width, height in ((1280, 832), (960, 640)):
            s.set_size(width, height)
            s.wait(f"{name} in {theme}", lambda: s.find_all(f".app.theme-{theme}") and s.find_all(xpath=ready_xpath))
            # Fonts and the dialog's entrance settle before the picture.
            s.execute_async("const done = arguments[0]; document.fonts.ready"
                            ".then(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))))"
                            ".then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
            s.screenshot(os.path.join(SHOTS, f"{name}-{theme}-{width}x{height}.png"))


def offer_road(s, record, window):
    sign_in(s)
    s.go("/exams")
    s.wait_for(css=".page")
    found = s.execute_async("const done = arguments[arguments.length - 1];"
                            "window.__TELV__.invoke('update_check', {}).then(done, (e) => done({error: String(e)}));")
    check(isinstance(found, dict) and found.get("available") is True, f"update_check finds 0.1.8 ({found})")
    s.refresh()
    s.wait_for(xpath="//h2[normalize-space(.)='Version 0.1.8 is ready']")
    check(True, '"Version 0.1.8 is ready" shows after a reload')
    if SHOTS:
        photograph(s, "update-offer", "//h2[normalize-space(.)='Version 0.1.8 is ready']")
    slow_package(s)
    labels = install_and_watch(s, xbutton("Restart to update"), record, window, "the offer")
    check(labels[:1] == ["Saving your study…"], f'"Saving your study…" first ({labels})')
    check(any(l.startswith("Downloading ") and l.endswith("%") for l in labels), f'then "Downloading N%" ({labels})')


def reach_gate(s):
    start_sign_in(s)
    s.wait_for(xpath=xbutton("Update now"), timeout=120)
    check(True, 'with the floor at 0.1.8 the gate offers "Update now"')


def gate_road(s, record, window):
    reach_gate(s)
    slow_package(s)
    labels = install_and_watch(s, xbutton("Update now"), record, window, "the gate")
    check(labels[:1] == ["Saving your study…"], f'the gate: "Saving your study…" first ({labels})')
    check(any(l.startswith("Downloading ") and l.endswith("%") for l in labels), f'the gate: then "Downloading N%" ({labels})')


def gate_downloading_shots(s, record, window):
    """The gate while its install hangs half way through the download. Focus pages such as the gate
    are dark in either theme, so one theme is photographed."""
    reach_gate(s)
    slow_package(s, stall=True)
    s.click_when(xpath=xbutton("Update now"))
    photograph(s, "update-gate-downloading", "//button[starts-with(normalize-space(.), 'Downloading ')]", ("dark",))


def ended(pid):
    """The process is gone, or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def quit_road(s, record, window):
    """The package stalls after its head and a first part; the user closes the window."""
    reach_gate(s)
    slow_package(s, stall=True)
    s.click_when(xpath=xbutton("Update now"))
    s.wait_for(xpath="//button[starts-with(normalize-space(.), 'Downloading ')]")
    package_asked = [r for r in fake_requests(s.fake_origin, s.fake_ca) if r["target"] == "/desktop/telv-0.1.8"]
    check(len(package_asked) == 1, "the download reaches the held package")
    time.sleep(0.5)  # well into the held body
    pid, _ = window
    ids = run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "^Telv$"]).split()
    check(len(ids) == 1 and close_window(int(ids[0])), f"the window is asked to close ({ids})")
    start = time.monotonic()
    while not ended(pid) and time.monotonic() - start < 30:
        time.sleep(0.02)
    took = time.monotonic() - start
    check(ended(pid) and took <= QUIT_WITHIN_S,
          f"closing the window mid-download ends the program within {QUIT_WITHIN_S} s (took {took:.2f} s)")
    copy = window[1][0]
    with open(copy, "rb") as f, open(TELV, "rb") as g:
        check(f.read() == g.read(), "the copy is still the program it was")
    check(not os.path.exists(copy + ".vtmp"), "nothing of the package stays beside it")


# Generous for a loaded machine; a download left waiting would hold the program for two hours.
QUIT_WITHIN_S = 2.0


def main():
    one_run("telv-update-quit", ["--min-app-version", "0.1.8"], quit_road, installs=False)
    one_run("telv-update-window", [], offer_road)
    one_run("telv-update-gate", ["--min-app-version", "0.1.8"], gate_road)
    if SHOTS:
        one_run("telv-update-gate-shots", ["--min-app-version", "0.1.8"], gate_downloading_shots, installs=False)
    exit_on_failures()


if __name__ == "__main__":
    main()
