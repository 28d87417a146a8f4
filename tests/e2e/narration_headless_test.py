#!/usr/bin/env python3
"""The demo's narrated handout through the headless twin, on a sound server and a session bus of
the test's own (run under with_pulse.sh inside dbus-run-session):

  load   the empty status first, audio_load with its progress and reply, the backend's requests,
         the sealed files, the title on the session bus, and playback whose block follows the cues.
  mpris  the media keys over MPRIS: toggle, skips, jumps, stop, the playback signals, Seeked after
         each jump, stale track ids ignored, and the rate.

usage: narration_headless_test.py <telv> <telv-fake-backend> <telv-test-opener> load|mpris
"""
import glob
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

TELV, FAKE, OPENER, PART = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
sys.argv = sys.argv[:4]
sys.path.insert(0, os.path.dirname(__file__))
import content_headless_test as e2e  # noqa: E402
from content_headless_test import check, exit_on_failures  # noqa: E402

HANDOUT = "c0000000-0000-4000-8000-000000000000"  # the demo's narrated handout
BUS = "org.mpris.MediaPlayer2.telv"
MPRIS = ["gdbus", "call", "--session", "--dest", BUS, "--object-path", "/org/mpris/MediaPlayer2", "--method"]
EMPTY = {"handoutId": None, "loaded": False, "playing": False, "positionMs": 0, "durationMs": 0, "rate": 1.0,
         "ended": False, "naturalEnd": False, "error": None, "block": None}


def mpris(method, *args):
    out = subprocess.run(MPRIS + [method, *args], capture_output=True, text=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


def mpris_get(prop):
    return mpris("org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", prop) or ""


def block_at(cues, ms):
    """The block of the last cue starting at or before `ms`."""
    block = None
    for c in sorted(cues, key=lambda c: c[0]):
        if c[0] <= ms:
            block = c[1]
    return block


def main():
    with e2e.started_fake("telv-narration-headless-") as f:
        env = dict(f.env)
        # The session bus of dbus-run-session: Now Playing is served there.
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
        twin = e2e.Twin([TELV, "--headless", "--deployment", f.deployment], env)
        tls = ssl.create_default_context(cafile=f.ca)

        def fake_log():
            return json.loads(urllib.request.urlopen(f.origin + "/__fake/requests", context=tls, timeout=30).read())

        try:
            twin.listen("account-status", 7)
            twin.send("account_sign_in", {"provider": "google"})
            signed = twin.until(lambda m: m.get("event") == "account-status" and m["payload"].get("user"), 60)
            check(signed is not None, "the user signs in through the fake's pages")
            user = signed["payload"]["user"]["id"] if signed else ""
            done = twin.call("exam_download", {"code": "demo"}, 300)
            check(done is not None and "ok" in done, f"the demo exam installs ({done})")

            seen = []
            twin.send("audio_events", {"events": "__CHANNEL__:40"})
            first = twin.until(lambda m: m.get("channel") == "40", 30, seen)
            check(first is not None and first["message"] == EMPTY and list(first["message"]) == list(EMPTY),
                  f"audio_events first gives the empty status exactly ({first and first['message']})")

            title = "".join(chr(ord("a") + i % 26) for i in range(300))
            before = len(fake_log())
            loading = []
            loaded = twin.call("audio_load", {"handoutId": HANDOUT, "title": title, "progress": "__CHANNEL__:41"},
                               120, loading)
            reply = (loaded or {}).get("ok") or {}
            if PART == "load":
                check(list(reply) == ["ok", "durationMs", "cues", "startMs", "rate", "stale", "examCode"]
                      and reply["ok"] is True and reply["startMs"] == 0 and reply["stale"] is False
                      and reply["examCode"] == "demo" and 59000 <= reply["durationMs"] <= 61000,
                      f"audio_load answers its keys in order ({ {k: v for k, v in reply.items() if k != 'cues'} })")
                progress = [m["message"] for m in loading if m.get("channel") == "41"]
                received = [p["received"] for p in progress]
                log = fake_log()[before:]
                downloads = [r for r in log if r["target"].startswith("/storage/v1/object/sign/telv-content-assets/audio/")]
                size = progress[-1]["total"] if progress else -1
                check(len(progress) >= 1 and received == sorted(set(received)) and received[-1] == size,
                      f"one progress message per piece, rising to the whole file ({len(progress)} messages)")
                fetches = [r for r in log if r["target"].startswith("/v1/app-handout-audio?")]
                check(len(fetches) == 1 and fetches[0]["target"] == "/v1/app-handout-audio?id=" + HANDOUT
                      and any(k.lower() == "x-telv-platform" and v == "macos" for k, v in fetches[0]["headers"]),
                      f"one narration request with the platform header ({[r['target'] for r in fetches]})")
                check(len(downloads) == 1 and not any(k.lower() == "authorization" for k, _ in downloads[0]["headers"]),
                      "one download of the file, without Authorization")
                audio_dir = os.path.join(env["XDG_DATA_HOME"], "dev.ostrevane.telv.desktop", "bundles", "demo",
                                         "handouts", "audio")
                files = glob.glob(os.path.join(audio_dir, "*.opus")) + \
                    glob.glob(os.path.join(audio_dir, user, HANDOUT + ".meta.json"))
                heads = [open(p, "rb").read(7) for p in files]
                check(len(files) == 2 and all(h == b"TELVV1\0" for h in heads),
                      f"the narration and its metadata are stored sealed ({files})")
                meta = mpris_get("Metadata")
                shown = re.search(r"'xesam:title': <'([^']*)'>", meta)
                check(shown is not None and shown.group(1) == title[:200],
                      f"Now Playing shows the title's first 200 characters ({meta[:120]})")
                check("'xesam:artist': <['Telv']>" in meta and "'xesam:album': <'TELV handouts'>" in meta
                      and "mpris:length" not in meta, "artist, album and no length")

                cues = [(round(c["t"] * 1000), c["block"]) for c in reply["cues"]["cues"]]
                twin.call("audio_play")
                playing = []
                twin.until(lambda m: m.get("channel") == "40" and m["message"]["positionMs"] >= 3000, 20, playing)
                twin.call("audio_pause")
                statuses = [m["message"] for m in playing if m.get("channel") == "40" and m["message"]["playing"]]
                positions = [s["positionMs"] for s in statuses]
                check(len(positions) >= 10 and positions == sorted(positions) and positions[-1] >= 3000,
                      f"playing brings rising positions ({positions[:3]}...{positions[-3:]})")
                wrong = [s for s in statuses if s["block"] != block_at(cues, s["positionMs"])]
                blocks = {s["block"] for s in statuses}
                check(not wrong and len(blocks) >= 3,
                      f"the block follows the cues ({len(blocks)} blocks, {len(wrong)} off)")
            else:
                mpris_part(twin, reply)
        finally:
            twin.close()
    exit_on_failures()


def status_after(twin, pred, timeout=10):
    msg = twin.until(lambda m: m.get("channel") == "40" and pred(m["message"]), timeout)
    return msg["message"] if msg else None


def mpris_part(twin, reply):
    check(reply.get("ok") is True, "the narration loads")
    duration = reply.get("durationMs", 0)
    # A monitor of the player's signals, from here on.
    monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", BUS], stdout=subprocess.PIPE,
                               text=True)
    changed, seeked = [], []

    def watch():
        for line in monitor.stdout:
            if "PropertiesChanged" in line:
                changed.append(line)
            m = re.search(r"\.Seeked \(int64 (-?\d+),\)", line)
            if m:
                seeked.append(int(m.group(1)))

    threading.Thread(target=watch, daemon=True).start()
    time.sleep(0.5)
    track = re.search(r"'mpris:trackid': <objectpath '([^']*)'>", mpris_get("Metadata"))
    check(track is not None, "the narration is a track of its own")
    track = track.group(1) if track else ""
    mpris("org.mpris.MediaPlayer2.Player.PlayPause")
    check(status_after(twin, lambda s: s["playing"]) is not None, "PlayPause plays")
    check("Playing" in mpris_get("PlaybackStatus"), "the bus says Playing")
    mpris("org.mpris.MediaPlayer2.Player.PlayPause")
    paused = status_after(twin, lambda s: s["loaded"] and not s["playing"])
    check(paused is not None, "PlayPause pauses")

    def jump(to_ms, track_id=None):
        mpris("org.mpris.MediaPlayer2.Player.SetPosition", track_id or track, str(to_ms * 1000))
        return status_after(twin, lambda s: s["positionMs"] == min(to_ms, duration) and not s["playing"])

    def seeked_to(micros, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if micros in seeked:
                return True
            time.sleep(0.05)
        return False

    for start, method, expected in ((10000, "Next", 25000), (10000, "Previous", 0),
                                    (duration - 5000, "Next", duration)):
        check(jump(start) is not None, f"SetPosition goes to {start} ms")
        mpris("org.mpris.MediaPlayer2.Player." + method)
        check(status_after(twin, lambda s: s["positionMs"] == expected) is not None,
              f"{method} at {start} ms goes to {expected} ms")
    check(jump(7 * 60 * 1000) is not None, "SetPosition beyond the end stops at the end")
    for offset in ("9223372036854775807", "-9223372036854775808"):
        mpris("org.mpris.MediaPlayer2.Player.Seek", "--", offset)
    check(status_after(twin, lambda s: s["positionMs"] == 0) is not None, "Seek by -2^63 us lands at the start")

    # Clients keep a clock of their own: every jump reaches them as Seeked with the new position,
    # even one within the same second; a command for a track that is no longer current is stale.
    jump(5000)
    check(seeked_to(5_000_000), f"SetPosition is followed by Seeked at its position ({seeked[-3:]})")
    jump(5400)
    check(seeked_to(5_400_000), f"a jump within the same second is a Seeked too ({seeked[-3:]})")
    mpris("org.mpris.MediaPlayer2.Player.Seek", "--", "2000000")
    check(status_after(twin, lambda s: s["positionMs"] == 7400) is not None and seeked_to(7_400_000),
          f"Seek moves on 2 s and is followed by Seeked ({seeked[-3:]})")
    position = mpris_get("Position")
    check("7400000" in position, f"Position reads where the jump landed ({position})")
    before = len(seeked)
    mpris("org.mpris.MediaPlayer2.Player.SetPosition", track + "0", "12000000")
    mpris("org.mpris.MediaPlayer2.Player.SetPosition", track, "-1")
    moved = status_after(twin, lambda s: s["positionMs"] != 7400, 2)
    check(moved is None and len(seeked) == before and "7400000" in mpris_get("Position"),
          f"SetPosition for another track or before the start is ignored ({seeked[before:]}, {moved})")

    # The rate clients read follows the player's.
    check("1.0" in mpris_get("Rate"), "Rate reads 1.0 at first")
    during = []
    twin.call("audio_rate", {"rate": 2.0}, 10, during)
    check(any(m.get("channel") == "40" and m["message"]["rate"] == 2.0 for m in during)
          or status_after(twin, lambda s: s["rate"] == 2.0) is not None, "the player plays at 2x")
    end = time.monotonic() + 10
    while time.monotonic() < end and "2.0" not in mpris_get("Rate"):
        time.sleep(0.05)
    check("2.0" in mpris_get("Rate") and any("'Rate': <2.0>" in l for l in changed),
          f"Rate reads 2.0 and the change is signalled ({mpris_get('Rate').strip()})")
    twin.call("audio_rate", {"rate": 1.0})

    mpris("org.mpris.MediaPlayer2.Player.Play")
    check(status_after(twin, lambda s: s["playing"]) is not None, "Play plays")
    mpris("org.mpris.MediaPlayer2.Player.Stop")
    stopped = status_after(twin, lambda s: not s["playing"])
    check(stopped is not None and stopped["loaded"], "Stop pauses and keeps the narration loaded")
    time.sleep(0.5)
    monitor.terminate()
    monitor.wait(timeout=10)
    states = [l for l in changed if "PlaybackStatus" in l]
    check(len(states) >= 4, f"playing and pausing reach the bus as signals ({len(states)})")


if __name__ == "__main__":
    main()
