#!/usr/bin/env python3
"""Tutor turns and duel feeds through the headless twin against telv-fake-backend: events reach
the page's channel as the backend sends them, failures end with their codes, and a newer turn, a
cancel or a reused duel token stops a stream at once.

usage: tutor_stream_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import base64
import json
import os
import ssl
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402

TURN = "/v1/web-tutor-turn"
FEED = "/v1/web-pvp-events"
PULL = "/v1/premium-sync-pull"
MATCH = "5d0c8a8e-2b7a-4a53-9d51-0c6f2f1f0a01"
# The twin's per-read wait: a silent stream ends after it.
READ_MS = 1500


def sse(name, data):
    return f"event: {name}\ndata: {json.dumps(data)}\n\n"


class Fake:
    def __init__(self, f):
        self.origin, self.tls = f.origin, ssl.create_default_context(cafile=f.ca)

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        return json.loads(urllib.request.urlopen(req, context=self.tls, timeout=30).read())

    def script(self, path, **reply):
        self.call("/__fake/script", dict(reply, path=path))

    def requests(self, path):
        return [r for r in self.call("/__fake/requests") if r["target"].split("?")[0] == path]

    def closed(self):
        return self.call("/__fake/closed")["closed"]


def events_until_reply(twin, call_id, timeout=30):
    """The stream's events with their arrival times, and the call's reply."""
    seen = []
    reply = twin.until(lambda m: m.get("id") == call_id, timeout, seen)
    events = [(time.monotonic(), m) for m in seen if "event" in m and "data" in m and "payload" not in m]
    return events, reply


def turn(twin, body, channel):
    return twin.send("tutor_turn", {"body": body, "events": f"__CHANNEL__:{channel}"})


def feed(twin, body, channel):
    return twin.send("duel_events", {"body": body, "events": f"__CHANNEL__:{channel}"})


def wait_for(pred, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


def streaming(twin, fake):
    # Events 300 ms apart arrive about 300 ms apart, each as it comes.
    fake.script(TURN, content_type="text/event-stream", piece_gap_ms=300,
                pieces=[sse("delta", {"t": w}) for w in ("one", "two", "three")], times=1)
    pulls = len(fake.requests(PULL))
    i = turn(twin, {"action": "send", "text": "hi", "other": 1, "quizId": None}, 11)
    seen = []
    reply = twin.until(lambda m: m.get("id") == i, 30, seen)
    check(reply and reply.get("ok") == {"ok": True}, f"a streamed turn ends {{'ok': true}} ({reply})")
    check([m.get("data") for m in seen if m.get("event") == "delta"] == [{"t": "one"}, {"t": "two"}, {"t": "three"}],
          f"every event reaches the channel once, in order ({seen})")
    sent = fake.requests(TURN)
    check(len(sent) == 1 and json.loads(sent[0]["body"]) == {"action": "send", "text": "hi"}
          and list(json.loads(sent[0]["body"])) == ["action", "text"],
          f"only the turn's members that are set are forwarded ({sent and sent[0]['body']})")
    check(wait_for(lambda: len(fake.requests(PULL)) > pulls), "a sync pass reaches the fake after the turn")

    # Timed one by one as they are read.
    fake.script(TURN, content_type="text/event-stream", piece_gap_ms=300,
                pieces=[sse("delta", {"t": w}) for w in ("a", "b", "c")], times=1)
    i = turn(twin, {"action": "send", "text": "timed"}, 12)
    arrivals = []
    while True:
        m = twin.until(lambda m: m.get("event") == "delta" or m.get("id") == i, 30)
        if m is None or m.get("id") == i:
            break
        arrivals.append(time.monotonic())
    gaps = [round((b - a) * 1000) for a, b in zip(arrivals, arrivals[1:])]
    check(len(gaps) == 2 and all(200 <= g <= 900 for g in gaps),
          f"events sent 300 ms apart arrive about 300 ms apart, not batched ({gaps} ms)")

    # A backlog (pieces sent back to back, events cut across them) is read in larger takes: every
    # event still arrives once, in order, both before the stream's end and before a failure (an
    # unfinished event, then silence past the per-read limit).
    cut = "".join(sse("delta", {"i": n}) for n in range(3000))
    pieces = [cut[k:k + 997] for k in range(0, len(cut), 997)]
    for fails, want in ((False, {"ok": True}), (True, {"ok": False, "error": "offline", "status": 0})):
        tail = ["event: delta\ndata: {"] if fails else []
        fake.script(TURN, content_type="text/event-stream", pieces=pieces + tail, stall=fails, times=1)
        i = turn(twin, {"action": "send", "text": "backlog"}, 15 + fails)
        events, reply = events_until_reply(twin, i, 60)
        got = [m["data"].get("i") for _, m in events if m.get("event") == "delta"]
        check(got == list(range(3000)) and reply and reply.get("ok") == want,
              f"3,000 events sent back to back arrive once each, in order{', then the failure' if fails else ''} "
              f"({len(got)}, {reply and reply.get('ok')})")


def refusals(twin, fake):
    # The size limit counts the forwarded turn's compact JSON: {"text":"..."} is 11 bytes more.
    before = len(fake.requests(TURN))
    pulls = len(fake.requests(PULL))
    fake.script(TURN, content_type="text/event-stream", pieces=[sse("usage", {"n": 1})], times=1)
    i = turn(twin, {"text": "x" * (65536 - 11)}, 13)
    events, reply = events_until_reply(twin, i)
    check(reply and reply.get("ok") == {"ok": True} and len(fake.requests(TURN)) == before + 1
          and len(fake.requests(TURN)[-1]["body"]) == 65536, f"a turn of exactly 65,536 bytes is sent ({reply})")
    check(wait_for(lambda: len(fake.requests(PULL)) > pulls), "the sent turn is followed by a pass")
    time.sleep(0.5)
    pulls = len(fake.requests(PULL))
    i = turn(twin, {"text": "x" * (65536 - 10)}, 14)
    events, reply = events_until_reply(twin, i)
    check(reply and reply.get("ok") == {"ok": False, "error": "payload_too_large", "status": 413} and not events
          and len(fake.requests(TURN)) == before + 1,
          f"one byte more is refused 413 with no request and no event ({reply}, {events})")
    time.sleep(1.0)
    check(len(fake.requests(PULL)) == pulls, "a refused turn starts no sync pass")


FAILURES = [
    ("403 with a code", dict(status=403, body='{"error":"insufficient_credits"}'),
     {"ok": False, "error": "insufficient_credits", "status": 403}, {"ok": False, "error": "insufficient_credits"}),
    ("500 with an HTML body", dict(status=500, body="<html>oops</html>", content_type="text/html"),
     {"ok": False, "error": "failed", "status": 500}, {"ok": False, "error": "failed"}),
    ("401", dict(status=401, body='{"error":"whatever"}'),
     {"ok": False, "error": "signed_out", "status": 401}, {"ok": False, "error": "signed_out"}),
    ("silence past the per-read wait", dict(content_type="text/event-stream", pieces=[sse("progress", 1)], stall=True),
     {"ok": False, "error": "offline", "status": 0}, {"ok": False, "error": "offline"}),
]


def failures(twin, fake):
    for n, (what, reply_script, tutor_end, duel_end) in enumerate(FAILURES):
        fake.script(TURN, times=1, **reply_script)
        i = turn(twin, {"action": "retry"}, 20 + n)
        _, reply = events_until_reply(twin, i)
        check(reply and reply.get("ok") == tutor_end, f"tutor, {what}: {tutor_end} ({reply})")
        fake.script(FEED, times=1, **reply_script)
        i = feed(twin, {"token": f"fail-{n}", "match_id": MATCH}, 30 + n)
        _, reply = events_until_reply(twin, i)
        check(reply and reply.get("ok") == duel_end, f"duel, {what}: {duel_end} ({reply})")


def cancelling(twin, fake):
    # A second turn replaces the first: it ends {"ok": true}, gets nothing more, and its connection closes.
    fake.script(TURN, content_type="text/event-stream", pieces=[sse("first", 1)], stall=True, heartbeat=100, times=1)
    first = turn(twin, {"text": "one"}, 40)
    check(twin.until(lambda m: m.get("event") == "first", 20) is not None, "the first turn streams")
    fake.script(TURN, content_type="text/event-stream", pieces=[sse("second", 2)], times=1)
    second = turn(twin, {"text": "two"}, 41)
    seen = []
    twin.until(lambda m: {first, second} <= {x.get("id") for x in seen}, 20, seen)
    got_first = next((m for m in seen if m.get("id") == first), None)
    got_second = next((m for m in seen if m.get("id") == second), None)
    check(got_first and got_first.get("ok") == {"ok": True}, f"the replaced turn answers ok ({got_first})")
    check(got_second and got_second.get("ok") == {"ok": True} and any(m.get("event") == "second" for m in seen),
          f"the newer turn streams to its end ({got_second})")
    check(not any(m.get("event") == "first" for m in seen), "the replaced turn sends no further event")
    check(wait_for(lambda: TURN in fake.closed()), "the replaced turn's connection is closed")

    # tutor_cancel stops a turn, which answers ok and still starts a pass.
    fake.script(TURN, content_type="text/event-stream", pieces=[sse("held", 1)], stall=True, heartbeat=100, times=1)
    i = turn(twin, {"text": "held"}, 42)
    check(twin.until(lambda m: m.get("event") == "held", 20) is not None, "a turn streams before the cancel")
    time.sleep(0.5)
    pulls = len(fake.requests(PULL))
    cancel = twin.send("tutor_cancel", {})
    seen = []
    twin.until(lambda m: {i, cancel} <= {x.get("id") for x in seen}, 20, seen)
    c = next((m for m in seen if m.get("id") == cancel), None)
    reply = next((m for m in seen if m.get("id") == i), None)
    check(c and c.get("ok") is None and reply and reply.get("ok") == {"ok": True},
          f"tutor_cancel answers at once and the turn ends ok ({c}, {reply})")
    check(wait_for(lambda: len(fake.requests(PULL)) > pulls), "a cancelled turn still starts a pass")

    # A refused turn leaves the running one streaming.
    fake.script(TURN, content_type="text/event-stream", piece_gap_ms=400,
                pieces=[sse("kept", n) for n in range(3)], times=1)
    i = turn(twin, {"text": "kept"}, 43)
    check(twin.until(lambda m: m.get("event") == "kept", 20) is not None, "a turn streams")
    early = []
    r = twin.call("tutor_turn", {"body": {"text": "x" * 70000}, "events": "__CHANNEL__:44"}, 20, early)
    check(r and r.get("ok", {}).get("status") == 413, f"a second, oversized turn is refused ({r})")
    events, reply = events_until_reply(twin, i)
    kept = [m["data"] for m in early if m.get("event") == "kept"] + [m["data"] for _, m in events if m["event"] == "kept"]
    check(reply and reply.get("ok") == {"ok": True} and kept == [1, 2],
          f"the running turn streams on to its end ({events}, {reply})")

    # duel_cancel aborts the feed under its token.
    fake.script(FEED, content_type="text/event-stream", pieces=[sse("sync", {"cursor": "c1"})], stall=True,
                heartbeat=100, times=1)
    i = feed(twin, {"token": "cancel-me", "match_id": MATCH}, 45)
    check(twin.until(lambda m: m.get("event") == "sync", 20) is not None, "a duel feed streams")
    twin.send("duel_cancel", {"token": "cancel-me"})
    _, reply = events_until_reply(twin, i)
    check(reply and reply.get("ok") == {"ok": False, "error": "aborted"}, f"a cancelled feed ends aborted ({reply})")

    # A reused token aborts the older feed only; the older one's exit leaves the newer registered.
    fake.script(FEED, content_type="text/event-stream", pieces=[sse("event", "old")], stall=True, heartbeat=100,
                times=1)
    old = feed(twin, {"token": "reused", "match_id": MATCH}, 46)
    check(twin.until(lambda m: m.get("data") == "old", 20) is not None, "the first feed streams")
    fake.script(FEED, content_type="text/event-stream", pieces=[sse("event", "new")], stall=True, heartbeat=100,
                times=1)
    new = feed(twin, {"token": "reused", "match_id": MATCH}, 47)
    seen = []
    got_old = twin.until(lambda m: m.get("id") == old, 20, seen)
    check(got_old and got_old.get("ok") == {"ok": False, "error": "aborted"}, f"the older feed ends aborted ({got_old})")
    check(twin.until(lambda m: m.get("data") == "new", 20) is not None or any(m.get("data") == "new" for m in seen),
          "the newer feed streams")
    twin.send("duel_cancel", {"token": "reused"})
    got_new = twin.until(lambda m: m.get("id") == new, 20)
    check(got_new and got_new.get("ok") == {"ok": False, "error": "aborted"},
          f"the newer feed is still registered under the token: duel_cancel stops it ({got_new})")


def feed_bodies(twin, fake):
    before = len(fake.requests(FEED))
    bad = [{"token": "t" * 65, "match_id": MATCH}, {"token": "", "match_id": MATCH},
           {"token": "t", "match_id": MATCH.replace("-", "")}, [{"token": "t", "match_id": MATCH}]]
    for n, body in enumerate(bad):
        i = feed(twin, body, 50 + n)
        events, reply = events_until_reply(twin, i)
        check(reply and reply.get("ok") == {"ok": False, "error": "invalid_body"} and not events,
              f"feed body {json.dumps(body)[:60]} is refused invalid_body ({reply})")
    check(len(fake.requests(FEED)) == before, "refused feed bodies send nothing")
    for n, since in enumerate(("s" * 65, "s" * 64)):
        fake.script(FEED, content_type="text/event-stream", pieces=[sse("done", {})], times=1)
        i = feed(twin, {"token": f"since-{n}", "match_id": MATCH, "since": since}, 60 + n)
        _, reply = events_until_reply(twin, i)
        sent = json.loads(fake.requests(FEED)[-1]["body"])
        want = {"match_id": MATCH} if len(since) > 64 else {"match_id": MATCH, "since": since}
        check(reply and reply.get("ok") == {"ok": True} and sent == want,
              f"a 'since' of {len(since)} bytes: sent {sent}")


ATTACH = "/v1/web-tutor-attachment"


def raw_call(twin, data, headers, timeout=60):
    i = twin.next_id
    twin.next_id += 1
    twin.p.stdin.write(json.dumps({"id": i, "cmd": "tutor_attachment", "raw": base64.b64encode(data).decode(),
                                   "headers": headers}) + "\n")
    twin.p.stdin.flush()
    reply = twin.until(lambda m: m.get("id") == i, timeout)
    return reply and reply.get("ok")


def attachments(twin, fake):
    png = {"x-kind": "image", "x-type": "image/png", "x-name": "a.png"}
    refused = [("image/png sent as a pdf", dict(png, **{"x-kind": "pdf"}), b"\x89PNG", 415, "bad_file"),
               ("image/gif", dict(png, **{"x-type": "image/gif"}), b"GIF89a", 415, "bad_file"),
               ("an empty pdf", {"x-kind": "pdf", "x-type": "application/pdf", "x-name": "a.pdf"}, b"", 413,
                "file_too_large")]
    for what, headers, data, status, code in refused:
        r = raw_call(twin, data, headers)
        check(r == {"status": status, "body": {"error": code}}, f"attachment, {what}: {status} {code} ({r})")
    r = twin.call("tutor_attachment", {"bytes": "x"}, 30)
    check(r and r.get("ok") == {"status": 400, "body": {"error": "bad_file"}}, f"a JSON call is 400 bad_file ({r})")
    check(not fake.requests(ATTACH), "refused attachments upload nothing")

    r = raw_call(twin, b"\x89PNG\r\n\x1a\n", dict(png, **{"x-name": "a+b%20c"}))
    sent = fake.requests(ATTACH)
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(sent[-1]["target"]).query) if sent else {}
    check(r and r.get("status") == 200 and set(r["body"]) == {"id", "balance"} and query == {"kind": ["image"], "name": ["a+b c"]},
          f"the plus sign is kept and the escape decoded ({r}, {sent and sent[-1]['target']})")
    headers = {k.lower(): v for k, v in sent[-1]["headers"]} if sent else {}
    check(headers.get("content-type") == "image/png" and headers.get("content-length") == "8",
          f"the bytes go up as image/png ({headers})")
    long_name = "\u00e9" * 200
    raw_call(twin, b"%PDF", {"x-kind": "pdf", "x-type": "application/pdf", "x-name": urllib.parse.quote(long_name)})
    name = urllib.parse.parse_qs(urllib.parse.urlsplit(fake.requests(ATTACH)[-1]["target"]).query)["name"][0]
    check(name == "\u00e9" * 120, f"a name of 200 characters is cut to 120 ({len(name)})")
    fake.script(ATTACH, status=402, body='{"error":"insufficient_credits"}', times=1)
    r = raw_call(twin, b"%PDF", {"x-kind": "pdf", "x-type": "application/pdf", "x-name": "a.pdf"})
    check(r == {"status": 402, "body": {"error": "insufficient_credits"}}, f"a backend refusal passes ({r})")
    before = len(fake.requests(ATTACH))
    r = raw_call(twin, b"%" * 10_485_760, {"x-kind": "pdf", "x-type": "application/pdf", "x-name": "big.pdf"}, 120)
    check(r and r.get("status") == 200 and len(fake.requests(ATTACH)) == before + 1
          and fake.requests(ATTACH)[-1]["body"] == "%" * 10_485_760,
          f"a file of exactly 10,485,760 bytes is uploaded ({r})")


PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + bytes(range(40))


def app_call(twin, path, body, timeout=60):
    r = twin.call("app_call", {"path": path, "body": body}, timeout)
    return json.loads(r["ok"]) if r and isinstance(r.get("ok"), str) else r


def builtin_tutor(twin):
    """The fake's own tutor, as scripts/run and the window meet it."""
    i = turn(twin, {"action": "send", "mode": "general", "text": "Draw a diagram of the nursing process"}, 70)
    events, reply = events_until_reply(twin, i)
    names = [m["event"] for _, m in events]
    words = "".join(m["data"]["t"] for _, m in events if m["event"] == "delta")
    conv_id = next((m["data"]["id"] for _, m in events if m["event"] == "conversation"), None)
    check(reply and reply.get("ok") == {"ok": True} and names[:2] == ["conversation", "tool"] and names[-1] == "usage"
          and names.count("delta") > 5 and "```mermaid" in words,
          f"the fake's tutor streams its reply word by word ({names[:4]}..., {words[:40]!r})")
    home = app_call(twin, "local/tutor", {})
    check(home and home["status"] == 200 and [c["id"] for c in home["body"]["conversations"]] == [conv_id],
          f"the new conversation is listed ({home})")
    view = app_call(twin, "local/tutor/conversation", {"id": conv_id})
    check(view and view["status"] == 200 and [x["kind"] for x in view["body"]["thread"]["items"]] == ["user", "ai"],
          f"and opens with its two messages ({view and view['status']})")
    d = app_call(twin, "/api/telv/tutor/diagram", {"code": "graph TD; A-->B"})
    check(d and d["status"] == 200 and d["body"]["src"].startswith("data:image/png;base64,iVBORw0KGgo"),
          f"the fake renders a diagram as a PNG ({d and d['status']})")


def routes(twin, fake):
    fake.script("/v1/web-tutor", body='{"modes":[],"balance":25,"examId":"theirs"}')
    r = app_call(twin, "local/tutor", {})
    check(r == {"status": 200, "body": {"modes": [], "balance": 25, "examId": None}}
          and fake.requests("/v1/web-tutor")[-1]["target"] == "/v1/web-tutor?",
          f"no active exam: GET /v1/web-tutor? and examId null ({r}, {fake.requests('/v1/web-tutor')[-1]['target']})")

    conv = "/v1/web-tutor-conversation"
    fake.script(conv, body='{"id":"x","messages":[]}')
    upper = MATCH.upper()
    r = app_call(twin, "local/tutor/conversation", {"id": upper})
    check(r and r["status"] == 200 and fake.requests(conv)[-1]["target"] == f"{conv}?id={upper}",
          f"an upper-case UUID is asked for ({r})")
    before = len(fake.requests(conv))
    r = app_call(twin, "/api/telv/tutor/thread", {"id": MATCH.replace("-", "")})
    check(r == {"status": 404, "body": {"error": "not_found"}} and len(fake.requests(conv)) == before,
          f"32 hex digits: 404 and no request ({r})")

    fake.script("/v1/web-tutor-op", status=204, body="", content_type="text/plain")
    time.sleep(0.5)
    pulls = len(fake.requests(PULL))
    r = app_call(twin, "/api/telv/tutor/op", {"op": "rename", "id": MATCH, "title": None, "extra": 1})
    sent = json.loads(fake.requests("/v1/web-tutor-op")[-1]["body"])
    check(r == {"status": 200, "body": {"ok": True}} and sent == {"op": "rename", "id": MATCH},
          f"op: 204 answers ok, a null title and other keys stay home ({r}, {sent})")
    check(wait_for(lambda: len(fake.requests(PULL)) > pulls), "a successful op starts a pass")

    diagram = "/v1/web-tutor-diagram"
    fake.script(diagram, body_base64=base64.b64encode(PNG).decode(), content_type="image/png; x=y")
    for what, code, want in [("only spaces and line breaks", "  \n\t ", 400), ("40,961 bytes", "a" + " " * 40960, 400),
                             ("40,960 bytes", "a" + " " * 40959, 200)]:
        before = len(fake.requests(diagram))
        r = app_call(twin, "/api/telv/tutor/diagram", {"code": code})
        check(r and r["status"] == want and len(fake.requests(diagram)) == before + (want == 200),
              f"diagram of {what}: {want} ({r and r['status']})")
    sent = fake.requests(diagram)[-1]
    check(json.loads(sent["body"]) == {"code": "a" + " " * 40959}, "the code is sent as given, untrimmed")
    check(r == {"status": 200, "body": {"src": "data:image/png;base64," + base64.b64encode(PNG).decode()}},
          "a PNG with a parameter in its type answers its exact data URL")
    big_png = PNG + b"\x00" * (5 * 1024 * 1024)
    refusals = [("SVG", dict(body="<svg/>", content_type="image/svg+xml"), 502, "render_failed"),
                ("JPEG", dict(body_base64=base64.b64encode(b"\xff\xd8\xff" + bytes(20)).decode(),
                              content_type="image/jpeg"), 502, "render_failed"),
                ("a PNG type without the signature", dict(body="not a png", content_type="image/png"), 502,
                 "render_failed"),
                ("a 5 MiB PNG", dict(body_base64=base64.b64encode(big_png).decode(), content_type="image/png"), 502,
                 "render_failed"),
                ("401", dict(status=401, body='{"error":"x"}'), 401, "signed_out")]
    for what, script, status, code in refusals:
        fake.script(diagram, times=1, **script)
        r = app_call(twin, "/api/telv/tutor/diagram", {"code": "graph TD; A-->B"})
        check(r == {"status": status, "body": {"error": code}}, f"diagram answered with {what}: {status} {code} ({r})")

    # A 50 MiB "PNG" is read only up to the 4 MiB cap: the program closes the connection there,
    # long before the fake has written it all (what the sockets buffer on the way may pass the cap).
    mib = PNG + b"\x00" * ((1 << 20) - len(PNG))
    closed = fake.call("/__fake/closed")
    fake.script(diagram, times=1, content_type="image/png", pieces_base64=[base64.b64encode(mib).decode()], repeat=50)
    r = app_call(twin, "/api/telv/tutor/diagram", {"code": "graph TD; A-->B"})
    check(r == {"status": 502, "body": {"error": "render_failed"}}, f"a 50 MiB answer: 502 render_failed ({r})")
    check(wait_for(lambda: fake.call("/__fake/closed")["closed"].count(diagram) > closed["closed"].count(diagram)),
          "the program closed the 50 MiB answer's connection early")
    after = fake.call("/__fake/closed")
    sent = [n for p, n in zip(after["closed"], after["sent"]) if p == diagram][-1:]
    check(sent and (4 << 20) <= sent[0] <= (20 << 20),
          f"the fake had written about the 4 MiB cap when the program left, not 50 MiB ({sent and sent[0] >> 20} MiB)")

    fake.script(conv, body='{"a":' * 100000 + "1" + "}" * 100000, times=1)
    r = app_call(twin, "local/tutor/conversation", {"id": MATCH})
    check(r == {"status": 500, "body": {"error": "failed"}}, f"a 100,000-deep conversation answers 500 failed ({r})")
    fake.script(conv, body='{"id":"x","messages":[]}')
    r = app_call(twin, "local/tutor/conversation", {"id": MATCH})
    check(r and r["status"] == 200, f"and the next call is served ({r})")


def keychain_closed(f):
    twin = Twin([TELV, "--headless", "--deployment", f.deployment], dict(f.env, TELV_TEST_KEYCHAIN="unavailable"))
    try:
        r = twin.call("tutor_turn", {"body": {"text": "hi"}, "events": "__CHANNEL__:1"}, 30)
        check(r and r.get("ok") == {"ok": False, "error": "keychain_unavailable", "status": 503},
              f"keychain closed: the turn answers 503 at once ({r})")
        r = twin.call("duel_events", {"body": {"token": "t", "match_id": MATCH}, "events": "__CHANNEL__:2"}, 30)
        check(r and r.get("ok") == {"ok": False, "error": "keychain_unavailable"}, f"keychain closed: the feed too ({r})")
    finally:
        twin.close()


def main():
    with started_fake("telv-tutor-stream-") as f:
        fake = Fake(f)
        keychain_closed(f)
        check(not Fake(f).requests(TURN) and not Fake(f).requests(FEED), "a closed keychain sends nothing")
        twin = Twin([TELV, "--headless", "--deployment", f.deployment], dict(f.env, TELV_TEST_STREAM_READ_MS=str(READ_MS)))
        try:
            twin.listen("account-status", 7)
            twin.send("account_sign_in", {"provider": "google"})
            signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
            check(signed is not None, "the user signs in through the fake's pages")
            time.sleep(1.0)  # the sign-in's own pass
            streaming(twin, fake)
            refusals(twin, fake)
            failures(twin, fake)
            cancelling(twin, fake)
            feed_bodies(twin, fake)
            attachments(twin, fake)
            builtin_tutor(twin)
            routes(twin, fake)
        finally:
            twin.close()
    exit_on_failures()


if __name__ == "__main__":
    main()
