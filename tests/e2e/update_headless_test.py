#!/usr/bin/env python3
"""Self-update through the headless twin: a copy of telv in a temporary folder against
telv-fake-backend started as scripts/run starts it, offering 0.1.8 with a tiny "new version"
program as the package. The checks answer by the manifest's version; a good install replaces the
copy with exactly the package, keeps its mode, and runs the new program in the same process with
the original arguments, after the progress phases; nothing is answered after "restarting". A
".vtmp" that a killed installation left is gone once the program has started.

usage: update_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import json
import os
import shutil
import ssl
import stat
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_headless_test import TELV, Twin, check, exit_on_failures, started_fake  # noqa: E402

# The new version: records its pid and arguments, says one JSON line on the standard output it
# was handed, and ends.
FIXTURE = """#!/bin/sh
printf '%s\\n' "$$" "$0" "$@" > "$TELV_FIXTURE_RECORD"
echo '{"fixture":"running"}'
"""


def fake_post(origin, ca, path, body):
    ctx = ssl.create_default_context(cafile=ca)
    req = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                 headers={"content-type": "application/json"})
    with urllib.request.urlopen(req, context=ctx, timeout=10) as r:
        return json.loads(r.read() or b"null")


def fake_requests(origin, ca):
    ctx = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen(origin + "/__fake/requests", context=ctx, timeout=10) as r:
        return json.loads(r.read())


def installed_copy(tmp):
    """A copy of telv in its own folder, with a mode of its own, that an install may replace."""
    folder = os.path.join(tmp, "bin")
    os.makedirs(folder)
    copy = os.path.join(folder, "telv")
    shutil.copyfile(TELV, copy)
    os.chmod(copy, 0o751)
    return copy


def offers_by_version(tmp, origin, ca, env, deployment):
    """update_check against manifests of the running version, older, pre-release and build forms."""
    twin = Twin([TELV, "--headless", "--deployment", deployment], env)
    try:
        manifest = json.loads(urllib.request.urlopen(origin + "/desktop/latest.json",
                                                     context=ssl.create_default_context(cafile=ca)).read())
        check(manifest["version"] == "0.1.8", "the fake offers the version it was given")
        no, failed = {"available": False}, {"available": False, "error": "check_failed"}
        cases = [("0.1.7", no), ("0.1.6", no), ("0.1.7-rc.9", no), ("0.1.7+build.5", no), ("v0.1.8", failed)]
        for version, expected in cases:
            m = dict(manifest, version=version)
            fake_post(origin, ca, "/__fake/script", {"path": "/desktop/latest.json", "body": json.dumps(m), "times": 1})
            r = twin.call("update_check", timeout=30)
            check(r is not None and r.get("ok") == expected, f"manifest {version}: {expected}")
        r = twin.call("update_check", timeout=30)
        check(r is not None and r.get("ok") == {"available": True, "update": {
            "version": "0.1.8", "current": "0.1.7", "notes": "Fixes and improvements."}},
              "manifest 0.1.8 is offered with its notes")
        other = dict(manifest, platforms={"windows-x86_64": manifest["platforms"]["linux-x86_64"]})
        fake_post(origin, ca, "/__fake/script", {"path": "/desktop/latest.json", "body": json.dumps(other), "times": 1})
        r = twin.call("update_check", timeout=30)
        check(r is not None and r.get("ok") == failed, "only another platform's package: check_failed")
    finally:
        twin.close()


def good_install(tmp, origin, ca, env, deployment, package):
    """The copy installs the offered program: pieces 100 ms apart, keychain closed."""
    copy = installed_copy(tmp)
    record = os.path.join(tmp, "fixture-record")
    env = dict(env, TELV_TEST_KEYCHAIN="unavailable", TELV_FIXTURE_RECORD=record)
    text = package.decode()
    pieces = [text[i:i + 40] for i in range(0, len(text), 40)]
    fake_post(origin, ca, "/__fake/script", {"path": "/desktop/telv-0.1.8", "pieces": pieces, "piece_gap_ms": 100,
                                             "content_type": "application/octet-stream"})
    args = [copy, "--headless", "--deployment", deployment]
    # What an installation killed half way left beside the program.
    with open(copy + ".vtmp", "w") as f:
        f.write("half a package")
    twin = Twin(args, env)
    try:
        seen = []
        r = twin.call("update_check", timeout=30)
        check(r is not None and r["ok"]["available"] is True, "the copy is offered 0.1.8")
        check(not os.path.exists(copy + ".vtmp"), "the start removed the stale .vtmp")
        before = len(fake_requests(origin, ca))
        started = time.monotonic()
        i = twin.send("update_install", {"progress": "__CHANNEL__:5"})
        twin.until(lambda m: m.get("fixture") == "running", 60, seen)
        progress = [m["message"] for m in seen if m.get("channel") == "5"]
        phases = [m["phase"] for m in progress]
        downloading = [m for m in progress if m["phase"] == "downloading"]
        check(phases[:1] == ["syncing"] and phases[-1:] == ["restarting"], f"syncing first, restarting last: {phases}")
        check(len(downloading) == len(pieces), f"one downloading message per piece ({len(downloading)} of {len(pieces)})")
        check(all(m["total"] is None for m in downloading), "total is null for a chunked package")
        sizes = [m["downloaded"] for m in downloading]
        check(sizes == sorted(sizes) and sizes[-1:] == [len(package)], "downloaded grows to the package size")
        check(time.monotonic() - started >= 0.1 * (len(pieces) - 1), "the pieces arrived apart")
        check(not any(m.get("id") == i for m in seen), "no reply to update_install")
        twin.p.wait(timeout=30)
        with open(copy, "rb") as f:
            check(f.read() == package, "the program file holds exactly the package")
        check(stat.S_IMODE(os.stat(copy).st_mode) == 0o751, "the program file keeps its mode")
        check(not os.path.exists(copy + ".vtmp"), "no .vtmp is left")
        lines = open(record).read().splitlines() if os.path.exists(record) else []
        check(lines[:1] == [str(twin.p.pid)], "the new version runs in the same process")
        check(lines[1:] == args, f"with the original arguments: {lines[1:]}")
        log = fake_requests(origin, ca)[before:]
        check(not any(e["target"].startswith("/v1/") for e in log), "no sync request while the keychain is closed")
        check(sum(e["target"].split("?")[0] == "/desktop/latest.json" for e in log) == 0, "the install asks for no manifest")
    finally:
        twin.close()


def main():
    with tempfile.TemporaryDirectory(prefix="telv-update-package-") as files:
        package_path = os.path.join(files, "new-version")
        with open(package_path, "w") as f:
            f.write(FIXTURE)
        with open(package_path, "rb") as f:
            package = f.read()
        with started_fake("telv-update-headless-", ["--update-version", "0.1.8", "--update-package", package_path]) as f:
            offers_by_version(f.tmp, f.origin, f.ca, f.env, f.deployment)
            good_install(f.tmp, f.origin, f.ca, f.env, f.deployment, package)
    exit_on_failures()


if __name__ == "__main__":
    main()
