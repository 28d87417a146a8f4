#!/usr/bin/env python3
"""The page's share of a library picture upload in the real window (WebKitGTK): shrinking and
encoding a 4000x3000 photo-like JPEG through the card editor, against decoding the same file alone.
The window signs in on the fake backend and is driven over WebDriver as the library window test
does; the figure is the "telv-picture-encode" measure the page records for each upload.

Needs a test build (the fake backend and the test opener). Run inside `dbus-run-session -- xvfb-run -a`:
    python3 bench/library_window_picture.py build/telv build/tests/telv-fake-backend build/tests/telv-test-opener
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from main_road_window_test import app_call, sign_in, window_session  # noqa: E402

TELV = sys.argv[1]
RUNS = 5
PHOTO = open(os.path.join(HERE, "..", "web", "bench", "photo.js")).read()

MEASURE = """
const [runs, done] = arguments;
(async () => {
  const input = document.querySelector('input[aria-label="Front picture file"]');
  const decode = [], encode = [];
  for (let i = 0; i <= runs; i++) {
    const t0 = performance.now();
    const bmp = await createImageBitmap(window.__photo);
    const t = performance.now() - t0;
    bmp.close();
    const before = performance.getEntriesByName('telv-picture-encode').length;
    const dt = new DataTransfer();
    dt.items.add(window.__photo);
    input.files = dt.files;
    input.dispatchEvent(new Event('change', {bubbles: true}));
    while (performance.getEntriesByName('telv-picture-encode').length === before) await new Promise((r) => setTimeout(r, 5));
    if (i > 0) {
      decode.push(t);
      encode.push(performance.getEntriesByName('telv-picture-encode').at(-1).duration);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  done({decode, encode});
})().catch((e) => done({error: String(e)}));
"""


def main():
    with window_session("telv-bench-window-picture") as session:
        sign_in(session)
        deck = (app_call(session, "/api/telv/library/op", {"op": "deck.create", "title": "Pictures", "subjectName": "General"})
                .get("body") or {}).get("id")
        session.go(f"/library?shelf=decks&sel={deck}")
        session.click_when(xpath="//button[normalize-space(.)='Add card']")
        session.wait_for(css="input[aria-label='Front picture file']")
        size = session.execute_async("const done = arguments[0]; (" + PHOTO.replace("async function drawPhoto", "async function", 1)
                                     + ")(4000, 3000).then(done, (e) => done(String(e)));", timeout=120)
        got = session.execute_async(MEASURE, RUNS, timeout=600)
        if "error" in got:
            raise RuntimeError(got["error"])
        encode, decode = statistics.median(got["encode"]), statistics.median(got["decode"])
        print(f"picture upload in the window, 4000x3000 JPEG of {size / 1e6:.1f} MB: shrink and encode {encode:.1f} ms, "
              f"decode alone {decode:.1f} ms (median of {RUNS})")
        print(f"picture upload ratio (window): {encode / decode:.2f}x (goal: within 3x)")


if __name__ == "__main__":
    main()
