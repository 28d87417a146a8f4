#!/usr/bin/env python3
"""A handout picture in the real window under Xvfb: `telv --test-page` against telv-fake-backend
started as scripts/run starts it. The page signs in, installs "demo", opens a handout the backend
serves and shows its figure through the reader's "images" address; a picture never stored fails.

Run inside `dbus-run-session -- xvfb-run -a`; usage:
window_handout_picture_test.py <telv> <telv-fake-backend> <telv-test-opener> <pages dir>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import FIRST_BACKEND_HANDOUT, check, exit_on_failures, started_fake  # noqa: E402
from window_test import Telv  # noqa: E402

PAGES = sys.argv[4]
# The picture of that handout's figure, as the sample exam names and sizes it.
PICTURE, WIDTH, HEIGHT = "h-" + FIRST_BACKEND_HANDOUT[:8] + ".png", 48, 32


def main():
    with started_fake("telv-window-picture-") as f:
        env = f.env
        # The window keeps the private session bus it runs in; only the keychain is the test's own.
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env["XDG_CONFIG_HOME"] = os.path.join(f.tmp, "config")
        env["NO_AT_BRIDGE"] = "1"
        window = Telv(env, ["--deployment", f.deployment, "--test-page", PAGES,
                            "--test-start", "handout_picture.html?id=" + FIRST_BACKEND_HANDOUT])
        try:
            _, m = window.wait_for(r"TELV-PICTURE (.*)$", timeout=300)
            check(m is not None, "the picture page reports")
            r = json.loads(m.group(1)) if m else {}
            check(r.get("error") is None, f"the picture page ran without error ({r.get('error')})")
            check(r.get("signedIn") is True and r.get("installed") == 2,
                  f'the window signs in and installs "demo" version 2 ({r.get("signedIn")}, {r.get("installed")})')
            src = "images/handouts/" + PICTURE
            address = "telv-asset://localhost/demo/" + PICTURE
            check(r.get("status") == 200 and r.get("images") == {src: address}
                  and r.get("figure") == {"src": src, "width": WIDTH, "height": HEIGHT},
                  f'"local/handout" maps the figure\'s picture to its asset address ({r.get("status")}, '
                  f'{r.get("images")}, {r.get("figure")})')
            check(r.get("picture") == {"loaded": True, "naturalWidth": WIDTH, "naturalHeight": HEIGHT},
                  f"the figure's picture loads in the window at its size ({r.get('picture')})")
            check((r.get("unstored") or {}).get("loaded") is False and r["unstored"].get("naturalWidth") == 0,
                  f"a picture that was never stored does not load ({r.get('unstored')})")
            check("telv-asset request: demo/" + PICTURE in "\n".join(window.stderr),
                  "the picture came through the asset scheme")
        finally:
            check(window.stop() == 0, "the window exits cleanly")
    exit_on_failures()


if __name__ == "__main__":
    main()
