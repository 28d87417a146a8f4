#!/usr/bin/env python3
"""10,000 small events of one tutor turn, from telv-fake-backend to the headless twin's channel
output: events per second and the p99 latency from the fake's send (each piece carries its send
time), against a bare HTTPS reader of the same scripted stream in this process. Needs a test build.

usage: tutor_stream_headless.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import ssl
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from content_headless_test import signed_in_twin  # noqa: E402

EVENTS = 10_000
TURN = "/v1/web-tutor-turn"


def script(origin, tls, events=EVENTS, gap_ms=0):
    pieces = [f'event: delta\ndata: {{"i":{i},"s":__SENT_US__}}\n\n' for i in range(events)]
    body = json.dumps({"path": TURN, "content_type": "text/event-stream", "pieces": pieces, "piece_gap_ms": gap_ms,
                       "times": 1}).encode()
    req = urllib.request.Request(origin + "/__fake/script", data=body, method="POST",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, context=tls, timeout=30).read()


def figures(name, latencies_us, seconds, latency=True):
    latencies_us.sort()
    p99 = latencies_us[int(len(latencies_us) * 0.99) - 1] / 1000 if latencies_us else float("nan")
    line = f"{name}: {len(latencies_us)} events, {len(latencies_us) / seconds:,.0f} events/s"
    print(line + (f", p99 {p99:.2f} ms from the fake's send" if latency else ""), flush=True)
    return len(latencies_us) / seconds


def bare_run(run, tls):
    """The same stream read line by line over HTTPS, no program in between."""
    req = urllib.request.Request(run.origin + TURN, data=b"{}", method="POST",
                                 headers={"Content-Type": "application/json", "accept": "text/event-stream"})
    got = []
    start = time.time()
    with urllib.request.urlopen(req, context=tls, timeout=60) as r:
        for line in r:
            if line.startswith(b"data: "):
                got.append(time.time() * 1e6 - json.loads(line[6:])["s"])
    return got, time.time() - start


def twin_run(twin, channel):
    i = twin.send("tutor_turn", {"body": {"text": "bench"}, "events": f"__CHANNEL__:{channel}"})
    got = []
    start = time.time()
    while True:
        m = twin.until(lambda m: True, 60)
        if m is None or m.get("id") == i:
            break
        if m.get("event") == "delta":
            got.append(time.time() * 1e6 - m["data"]["s"])
    return got, time.time() - start


def main():
    with signed_in_twin("telv-bench-tutor-stream-") as run:
        tls = ssl.create_default_context(cafile=run.ca)
        # Throughput: all events at once (latency then measures the backlog, so it is not reported).
        script(run.origin, tls)
        bare_rate = figures("bare HTTPS reader, back to back", *bare_run(run, tls), latency=False)
        script(run.origin, tls)
        twin_rate = figures("telv --headless channel, back to back", *twin_run(run.twin, 90), latency=False)
        print(f"ratio: {twin_rate / bare_rate:.2f}x of the bare reader's events/s", flush=True)
        # Latency: 2,000 events 2 ms apart, each timed from the fake's send.
        script(run.origin, tls, 2000, 2)
        figures("bare HTTPS reader, paced", *bare_run(run, tls))
        script(run.origin, tls, 2000, 2)
        figures("telv --headless channel, paced", *twin_run(run.twin, 91))


if __name__ == "__main__":
    main()
