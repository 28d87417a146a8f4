#!/usr/bin/env python3
"""Home, Study, History, a session's record and a drill's results in the real window (WebKitGTK) over
three years of study: for each scale, a new user signs in with the home fixture of that scale
imported into the account, and the window check's round of timed visits
(tests/e2e/home_fixture_window_test.py) runs ROUNDS times at 1280x832. Each figure is from the click
to the frame after the screen's content: the first visit after start (the first round's), the median
of the later ones, and first over later; with two scales, the ratio of the later medians of the last
scale to the first follows.

Needs a test build (the fake backend and the test opener). Run inside `dbus-run-session -- xvfb-run -a`:
    python3 bench/home_fixture_window.py build/telv build/tests/telv-fake-backend build/tests/telv-test-opener [SCALE...]
SCALE defaults to 1 and 4.
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import home_fixture_window_test as window  # noqa: E402
from content_headless_test import exit_on_failures  # noqa: E402
from main_road_window_test import window_session  # noqa: E402

ROUNDS = 3


def measure(scale):
    """{visit name: (first ms, median ms of the later visits)} over ROUNDS rounds in a new account
    with the fixture of `scale`. A round visits some screens twice: the first visit after start is
    the first of all."""
    times = {}
    with window_session(f"telv-bench-home-window-{scale}", env_extra={"TELV_TEST_HOME_FIXTURE": str(scale)}) as s:
        window.signed_in_with_fixture(s)
        for n in range(ROUNDS):
            for v in window.rounds(s, first=n == 0):
                times.setdefault(v["name"], []).append(v["ms"])
    return {name: (ms[0], statistics.median(ms[1:]) if len(ms) > 1 else float("nan")) for name, ms in times.items()}


def main():
    scales = [int(a) for a in sys.argv[4:]] or [1, 4]
    figures = {scale: measure(scale) for scale in scales}
    exit_on_failures()
    names = list(figures[scales[0]])
    width = max(len(n) for n in names)
    nan = (float("nan"), float("nan"))
    for scale in scales:
        print(f"home fixture window, scale {scale}, 1280x832 (click to painted content; first visit after start, "
              f"median of the {ROUNDS - 1} or more later ones, first over later; goal <= 1.5x):")
        for name in names:
            first, later = figures[scale].get(name, nan)
            print(f"  {name:<{width}}  first {first:7.1f} ms  later {later:7.1f} ms  {first / later:5.2f}x")
    if len(scales) > 1:
        first, last = scales[0], scales[-1]
        print(f"home fixture window, scale {last} against scale {first} (later visits):")
        for name in names:
            a, b = figures[first].get(name, nan)[1], figures[last].get(name, nan)[1]
            print(f"  {name:<{width}}  {b / a:5.2f}x" if a and b else f"  {name:<{width}}  -")


if __name__ == "__main__":
    main()
