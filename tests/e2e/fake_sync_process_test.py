#!/usr/bin/env python3
"""The fake backend's sync endpoints as a process, started as scripts/run starts it (HTTPS, its
own CA, --state): a session from "/__fake/", pull, fetch, push, blobs and an epoch bump; then
SIGKILL and a restart on the same state keep rows, blobs, epoch and sequence.

usage: fake_sync_process_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import hashlib
import json
import shutil
import signal
import ssl
import tempfile
import urllib.error
import urllib.request

import content_headless_test as e2e
from content_headless_test import check


class Backend:
    def __init__(self, origin, ca):
        self.origin = origin
        self.ctx = ssl.create_default_context(cafile=ca)
        self.token = None

    def request(self, method, url, body=None, headers=None):
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, context=self.ctx, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def post(self, path, body):
        headers = {"content-type": "application/json", "x-telv-app-version": "0.1.0", "x-telv-device": "d-1"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        status, raw = self.request("POST", self.origin + path, body, headers)
        return status, json.loads(raw) if raw else None


def canonical_hash(value):
    # Plain ASCII keys and integers only here, where sorted keys are the canonical order.
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode()).hexdigest()


def conformance(b, user):
    status, first = b.post("/v1/premium-sync-pull", {"cursor": 0, "epoch": None, "limit": 500})
    check(status == 200 and first["epoch"] == 1 and first["rows"] == [] and first["cursor"] == 0,
          "a pull without an epoch gets the epoch")
    check(isinstance(first.get("server_time"), str) and first["server_time"].endswith("Z"), "the pull carries the server time")

    rows = [{"kind": "sessions", "id": f"s{i:04d}", "data": {"id": f"s{i:04d}", "n": i}} for i in range(1234)]
    status, reply = b.post("/v1/premium-sync-push", {"epoch": 1, "cursor": 0, "rows": rows})
    check(status == 200 and reply["rejected"] == [] and reply.get("cursor") == 1234, "1,234 rows are pushed in one request")
    pages, cursor, more = [], 0, True
    while more:
        _, page = b.post("/v1/premium-sync-pull", {"cursor": cursor, "epoch": 1, "limit": 500})
        pages.append(len(page["rows"]))
        cursor, more = page["cursor"], page["has_more"]
    check(pages == [500, 500, 234] and cursor == 1234, f"1,234 rows come 500/500/234 (got {pages})")

    _, state = b.post("/__fake/sync/state", {"user": user})
    held = {(r["kind"], r["id"]): r for r in state["rows"]}
    check(held[("sessions", "s0007")]["hash"] == canonical_hash(rows[7]["data"]),
          "a pushed row is stored under its canonical hash")

    b.post("/__fake/sync/put-row", {"user": user, "kind": "sessions", "id": "other", "data": {"id": "other"}})
    _, reply = b.post("/v1/premium-sync-push", {"epoch": 1, "cursor": 1234, "rows": [{"kind": "sessions", "id": "x", "data": {"id": "x"}}]})
    check("cursor" not in reply, "another writer in between: the push gives no cursor")

    ink = {"handoutId": "h", "surfaceId": "p", "updatedAt": 1000, "strokesJson": '[{"i":"s1","a":1}]'}
    b.post("/v1/premium-sync-push", {"epoch": 1, "cursor": 0, "rows": [{"kind": "handoutInk", "id": "h-p", "data": ink}]})
    theirs = dict(ink, updatedAt=2000, strokesJson='[{"i":"s1","a":1},{"i":"s2","a":2}]')
    b.post("/__fake/sync/put-row", {"user": user, "kind": "handoutInk", "id": "h-p", "data": theirs})
    mine = dict(ink, updatedAt=3000, strokesJson='[{"i":"s1","a":1},{"i":"s3","a":3}]')
    _, reply = b.post("/v1/premium-sync-push", {"epoch": 1, "cursor": 0,
                                                 "rows": [{"kind": "handoutInk", "id": "h-p", "data": mine, "base": canonical_hash(ink)}]})
    merged = reply["merged"][0]["data"]["strokesJson"] if reply.get("merged") else ""
    check(merged == '[{"a":1,"i":"s1"},{"a":2,"i":"s2"},{"a":3,"i":"s3"}]', "a stale ink base comes back as the merged union")

    blob = b"picture bytes \x00\x01"
    sha = hashlib.sha256(blob).hexdigest()
    _, up = b.post("/v1/premium-blobs-upload", {"sha256": sha, "size_bytes": len(blob), "content_type": "image/png"})
    url = up["url"]
    forged = url[:-1] + ("1" if url[-1] == "0" else "0")
    put_status, _ = b.request("PUT", forged, blob, up["headers"])
    check(put_status == 403, "a changed signature is refused")
    put_status, _ = b.request("PUT", url, blob, up["headers"])
    status, _ = b.post("/v1/premium-blobs-confirm", {"sha256": sha})
    check(put_status == 200 and status == 200, "upload, PUT and confirm store the blob")
    _, down = b.post("/v1/premium-blobs-download", {"sha256": sha})
    get_status, got = b.request("GET", down["url"])
    check(get_status == 200 and got == blob, "the blob downloads as it was uploaded")

    _, bumped = b.post("/__fake/sync/bump-epoch", {"user": user})
    status, reply = b.post("/v1/premium-sync-pull", {"cursor": 0, "epoch": 1, "limit": 500})
    check(bumped["epoch"] == 2 and status == 409 and reply == {"error": "full_resync_required", "epoch": 2},
          "a bumped epoch answers 409 with the new epoch")
    return sha, blob


def main():
    tmp = tempfile.mkdtemp(prefix="telv-fake-sync-")
    fakes = []
    try:
        fake, _, _, origin, ca = e2e.start_fake(tmp)
        fakes.append(fake)
        b = Backend(origin, ca)
        status, session = b.post("/__fake/issue-session", {})
        check(status == 200 and bool(session.get("access_token")), "a session comes from /__fake/")
        b.token, user = session["access_token"], session["user_id"]
        sha, blob = conformance(b, user)
        _, before = b.post("/__fake/sync/state", {"user": user})

        # The first fake dies without warning; a second one starts on the same state.
        fake.send_signal(signal.SIGKILL)
        fake.wait()
        fake, _, _, origin, ca = e2e.start_fake(tmp)
        fakes.append(fake)
        b2 = Backend(origin, ca)
        b2.token = b.token
        _, after = b2.post("/__fake/sync/state", {"user": user})
        check(after == before, "rows, blobs, epoch and sequence outlast a kill")
        status, page = b2.post("/v1/premium-sync-pull", {"cursor": 0, "epoch": 2, "limit": 500})
        check(status == 200 and page["epoch"] == 2 and len(page["rows"]) == 500, "the session and rows serve on")
        _, down = b2.post("/v1/premium-blobs-download", {"sha256": sha})
        get_status, got = b2.request("GET", down["url"])
        check(get_status == 200 and got == blob, "the blob serves on")
    finally:
        for f in fakes:
            if f.poll() is None:
                f.terminate()
            f.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    e2e.exit_on_failures()


if __name__ == "__main__":
    main()
