#!/usr/bin/env python3
"""A new user gets an exam: the headless twin against telv-fake-backend started as scripts/run
starts it (HTTPS, its own CA, sign-in through the test opener), signs in, lists the exams and
installs "demo" version 1, then version 2.

usage: content_headless_test.py <telv> <telv-fake-backend> <telv-test-opener>
"""
import contextlib
import glob
import json
import os
import queue
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import types
import urllib.parse
import urllib.request

TELV, FAKE, OPENER = sys.argv[1:4]
KEY = "telv-local-publishable-key-000000000000000000"
failures = []
# The first handout of the sample exam; version 2 leaves its document to the backend.
FIRST_BACKEND_HANDOUT = "c0000000-0000-4000-8000-000000000000"


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Twin:
    def __init__(self, args, env):
        self.p = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.q = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.p.stdout:
            if line.strip():
                msg = json.loads(line)
                # Events reach only listeners, as channel messages: read them as the events they carry.
                if "channel" in msg and isinstance(msg.get("message"), dict) and "event" in msg["message"]:
                    msg = msg["message"]
                self.q.put(msg)
        self.q.put(None)

    def listen(self, event, channel):
        i = self.send("plugin:event|listen", {"event": event, "handler": f"__CHANNEL__:{channel}"})
        return self.until(lambda m: m.get("id") == i, 30)

    def send(self, cmd, args=None):
        i = self.next_id
        self.next_id += 1
        self.p.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args or {}}) + "\n")
        self.p.stdin.flush()
        return i

    def until(self, pred, timeout, seen=None):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                msg = self.q.get(timeout=max(0.05, end - time.monotonic()))
            except queue.Empty:
                return None
            if msg is None:
                return None
            if seen is not None:
                seen.append(msg)
            if pred(msg):
                return msg
        return None

    def call(self, cmd, args=None, timeout=120, seen=None):
        i = self.send(cmd, args)
        return self.until(lambda m: m.get("id") == i, timeout, seen)

    def close(self):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def start_fake(tmp, fake_args=()):
    """telv-fake-backend started as scripts/run starts it (HTTPS, its own CA; `fake_args` adds
    arguments), and the environment and deployment file of a twin that signs in through it with
    the test opener."""
    env = dict(os.environ)
    for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"),
                   ("XDG_STATE_HOME", "state")):
        env[k] = os.path.join(tmp, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["TELV_TEST_KEYCHAIN"] = "memory"
    out_path = os.path.join(tmp, "fake.out")
    fake = subprocess.Popen([FAKE, "--https", "--state", os.path.join(tmp, "fake-state"), "--auth-key", KEY, *fake_args],
                            stdout=open(out_path, "w"), stderr=subprocess.DEVNULL)
    origin = ca = None
    for _ in range(100):
        text = open(out_path).read()
        lines = dict(l.split(" ", 1) for l in text.splitlines() if " " in l)
        origin, ca, update_key = lines.get("listening"), lines.get("ca"), lines.get("update-key")
        if origin and ca and update_key:
            break
        time.sleep(0.1)
    check(bool(origin and ca), "the fake backend starts over HTTPS")
    deployment = os.path.join(tmp, "deployment.json")
    with open(deployment, "w") as f:
        json.dump({"backend_origin": origin, "auth_origin": origin, "auth_client_key": KEY,
                   "sign_in_page": origin + "/auth/desktop", "tls_ca_file": ca,
                   "update_endpoint": origin + "/desktop/latest.json", "update_public_key": update_key}, f)
    env["TELV_TEST_OPENER"] = OPENER
    env["TELV_TEST_OPENER_TELV"] = TELV
    env["TELV_TEST_OPENER_CA"] = ca
    return fake, env, deployment, origin, ca


@contextlib.contextmanager
def started_fake(prefix, fake_args=()):
    """A fake backend started as by `start_fake` in a temporary folder; both are gone on leaving.
    Yields the folder, the program's environment and deployment file, the fake's origin and CA."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    fake = None
    try:
        fake, env, deployment, origin, ca = start_fake(tmp, fake_args)
        yield types.SimpleNamespace(tmp=tmp, env=env, deployment=deployment, origin=origin, ca=ca)
    finally:
        if fake:
            fake.terminate()
            fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)


@contextlib.contextmanager
def signed_in_twin(prefix):
    """A fake backend as by `started_fake` and a headless twin signed in through it; all three are
    gone on leaving. Yields the twin, the fake's origin and CA."""
    with started_fake(prefix) as f:
        twin = Twin([TELV, "--headless", "--deployment", f.deployment], f.env)
        try:
            twin.listen("account-status", 7)
            twin.send("account_sign_in", {"provider": "google"})
            signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
            check(signed is not None, "the user signs in through the fake's pages")
            yield types.SimpleNamespace(twin=twin, origin=f.origin, ca=f.ca)
        finally:
            twin.close()


def exit_on_failures():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


def main():
    tmp = tempfile.mkdtemp(prefix="telv-content-headless-")
    fake = None
    twin = None
    try:
        fake, env, deployment, origin, ca = start_fake(tmp)
        tls = ssl.create_default_context(cafile=ca)

        def fake_post(path, body):
            req = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
            return urllib.request.urlopen(req, context=tls, timeout=30).read()

        def fake_log():
            return json.loads(urllib.request.urlopen(origin + "/__fake/requests", context=tls, timeout=30).read())

        twin = Twin([TELV, "--headless", "--deployment", deployment], env)
        twin.listen("account-status", 7)
        twin.listen("exam-progress", 8)
        twin.send("account_sign_in", {"provider": "google"})
        signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
        check(signed is not None, "the user signs in through the fake's pages")

        listed = twin.call("exams_list")
        exams = (listed or {}).get("ok", {}).get("exams", [])
        check(listed is not None and listed.get("ok", {}).get("online") is True
              and [e["code"] for e in exams] == ["demo", "demo2"] and exams[0]["installed"] is None,
              f'exams_list lists "demo" and "demo2", not installed ({listed})')
        demo_id = exams[0]["id"] if exams else None

        fake_post("/__fake/sample-version", {"version": 1})
        before = len(fake_log())
        seen = []
        done = twin.call("exam_download", {"code": "demo"}, 300, seen)
        progress = [(m["payload"]["phase"], m["payload"]["fraction"]) for m in seen
                    if m.get("event") == "exam-progress"]
        phases = [p for p, _ in progress]
        check(done is not None and "ok" in done and list(done["ok"].keys()) ==
              ["code", "version", "questions", "handouts", "images", "changed_keys"]
              and done["ok"]["code"] == "demo" and done["ok"]["version"] == 1,
              f"exam_download resolves with the import summary ({done})")
        check(progress[:3] == [("downloading", 0), ("verifying", 0), ("verifying", 1)]
              and progress[-6:] == [("extracting", 1), ("installing", 0.4), ("installing", 0.55),
                                    ("installing", 0.75), ("installing", 0.95), ("done", 1)]
              and phases == sorted(phases, key=["downloading", "verifying", "extracting", "installing",
                                                "done"].index),
              f'"exam-progress" runs from downloading 0 to done 1 in order ({progress})')
        log = fake_log()[before:]
        targets = [(r["method"], r["target"]) for r in log]
        posts = [r for r in log if r["target"] == "/v1/request-bundle-download"]
        gets = [r for r in log if r["target"].startswith("/storage/v1/object/sign/bundles/demo/v1.bin")]
        check(("POST", "/v1/list-available-exams") in targets
              and any(r["target"] == "/v1/list-available-exams" and r["body"] == "{}" for r in log),
              "the catalogue is asked for with {}")
        check(len(posts) == 1 and posts[0]["body"] == '{"exam_code":"demo","requested_version":1,"platform":"macos"}',
              f"the ticket request carries exactly the code, version and platform ({[p['body'] for p in posts]})")
        check(len(gets) == 1 and not any(k.lower() == "authorization" for k, _ in gets[0]["headers"]),
              "the bundle GET goes out without Authorization")
        # The install starts the exam's content refresh: its narration index, asked for by id.
        index_target = "/v1/app-handout-audio-index?exam=" + urllib.parse.quote_plus(demo_id or "")
        deadline = time.time() + 30
        index_gets = []
        while time.time() < deadline and not index_gets:
            log = fake_log()[before:]
            index_gets = [i for i, r in enumerate(log) if r["target"] == index_target]
            time.sleep(0.1)
        bundle_at = [i for i, r in enumerate(log) if r["target"].startswith("/storage/v1/object/sign/bundles/demo/v1.bin")]
        headers = {k.lower(): v for k, v in log[index_gets[0]]["headers"]} if index_gets else {}
        check(bool(index_gets) and bool(bundle_at) and index_gets[0] > bundle_at[0]
              and headers.get("x-telv-platform") == "macos" and bool(headers.get("x-telv-device")),
              f"then the narration index of the exam's id, with the platform and device headers ({index_gets})")

        fake_post("/__fake/sample-version", {"version": 2})
        done = twin.call("exam_download", {"code": "demo"}, 300)
        check(done is not None and done.get("ok", {}).get("version") == 2, f"version 2 installs over it ({done})")
        roots = glob.glob(os.path.join(env["XDG_DATA_HOME"], "**", "bundles"), recursive=True)
        root = roots[0] if roots else ""
        check(bool(root) and os.path.exists(os.path.join(root, ".versions_in_use"))
              and not os.path.exists(os.path.join(root, "demo", "v1"))
              and os.path.exists(os.path.join(root, "demo", "v2", ".complete")),
              f'".versions_in_use" written, "demo/v1" gone, v2 in place ({roots})')
        listed = twin.call("exams_list")
        exams = (listed or {}).get("ok", {}).get("exams", [])
        check(len(exams) == 2 and exams[0]["installed"] == 2 and exams[0]["id"] == demo_id
              and exams[1]["installed"] is None,
              f'exams_list then shows "installed": 2 ({listed})')
        # A handout version 2 leaves to the backend is fetched when it is opened, and only then.
        def local(path, body):
            answer = twin.call("app_call", {"path": path, "body": body})
            ok = (answer or {}).get("ok")
            return json.loads(ok) if isinstance(ok, str) else ok

        handout = local("local/handout", {"id": FIRST_BACKEND_HANDOUT})
        status = (handout or {}).get("status")
        handout_gets = [r for r in fake_log() if r["target"].startswith("/v1/app-handout?id=")]
        check(status not in (None, 502, 503) and len(handout_gets) == 1,
              f'"local/handout" fetches a backend-served handout once ({handout}, {len(handout_gets)})')
        body = (handout or {}).get("body") or {}
        reader = body.get("handout") or {}
        check(status == 200 and reader.get("id") == FIRST_BACKEND_HANDOUT and reader.get("online") is True
              and isinstance((reader.get("doc") or {}).get("blocks"), list),
              f'the backend-served handout opens with 200 and "online": true ({status}, {list(reader)[:4]})')
        handouts = local("local/handouts", {}) or {}
        subjects = (handouts.get("body") or {}).get("subjects") or []
        check(handouts.get("status") == 200 and (handouts["body"].get("exam") or {}).get("id") == demo_id
              and handouts["body"]["total"] > 0 and subjects,
              f'"local/handouts" lists the handouts of "demo" by subject ({handouts.get("status")})')
        book = local("local/handouts/book", {"subject": subjects[0]["id"] if subjects else ""}) or {}
        entries = ((book.get("body") or {}).get("book") or {}).get("entries") or []
        check(book.get("status") == 200 and len(entries) == (subjects[0]["total"] if subjects else -1),
              f'"local/handouts/book" opens the first subject as a book ({book.get("status")}, {len(entries)})')
        notes = local("local/handouts/notes", {}) or {}
        check(notes.get("status") == 200 and (notes.get("body") or {}).get("total") == 0,
              f'"local/handouts/notes" answers the empty report ({notes})')
        audio = local("local/handout-audio-index", {})
        # The demo narrates its first handout, about a minute long.
        check(audio == {"status": 200, "body": {"audio": {FIRST_BACKEND_HANDOUT: {"durationMs": 60000, "stale": False}}}},
              f'"local/handout-audio-index" answers the stored index ({audio})')
        missing = twin.call("exam_download", {"code": "nope"})
        check(missing is not None and missing.get("err") == "not_found",
              f'an exam the catalogue does not list rejects the call with "not_found" ({missing})')
    finally:
        if twin:
            twin.close()
        if fake:
            fake.terminate()
            fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
