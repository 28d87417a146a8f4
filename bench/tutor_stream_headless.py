#!/usr/bin/env python3
"""10,000 small events of one tutor turn, from telv-fake-backend to the headless twin's channel
output: events per second and the p99 latency from the fake's send (each piece carries its send
time), against a bare common::HttpStream reading the same scripted stream (the program
bench-http-stream-reader, built beside the benchmarks). Needs a test build.
Goal: the twin at least 0.5x the bare reader's events/s, its paced p99 under 5 ms.

usage: tutor_stream_headless.py <telv> <telv-fake-backend> <telv-test-opener> [<bench-http-stream-reader>]
(the reader defaults to bench/bench-http-stream-reader in the build folder that holds <telv>)
"""
import json
import os
import ssl
import subprocess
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


def reader_path():
    if len(sys.argv) > 4:
        return sys.argv[4]
    build = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1])))
    for where in (os.path.join(build, "bench"), os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "bench")):
        path = os.path.join(where, "bench-http-stream-reader")
        if os.path.exists(path):
            return path
    sys.exit("bench-http-stream-reader not found: build it, or name it as the fourth argument")


def bare_run(run, tls):
    """The same stream read by a bare common::HttpStream in a program of its own."""
    out = subprocess.run([reader_path(), run.origin + TURN, run.ca], capture_output=True, check=True, timeout=120)
    got = json.loads(out.stdout)
    return [float(x) for x in got["latencies_us"]], got["seconds"]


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
        bare_rate = figures("bare common::HttpStream, back to back", *bare_run(run, tls), latency=False)
        script(run.origin, tls)
        twin_rate = figures("telv --headless channel, back to back", *twin_run(run.twin, 90), latency=False)
        print(f"ratio: {twin_rate / bare_rate:.2f}x of the bare reader's events/s", flush=True)
        # Latency: 2,000 events 2 ms apart, each timed from the fake's send.
        script(run.origin, tls, 2000, 2)
        figures("bare common::HttpStream, paced", *bare_run(run, tls))
        script(run.origin, tls, 2000, 2)
        figures("telv --headless channel, paced", *twin_run(run.twin, 91))


if __name__ == "__main__":
    main()
