#!/usr/bin/env python3
"""The desktop entry that scripts/install-desktop-entry writes starts the program for a telv: link
through both of the desktop's openers: `gio open`, which reads the Exec key by the desktop-entry
rules, and `xdg-open` outside a desktop environment it knows, which takes the key's first word
literally. A program path with a space is reached too. A recording script stands in for telv.

usage: desktop_entry_test.py <source dir>
"""
import os
import subprocess
import sys
import tempfile
import time

SOURCE = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def exit_on_failures():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
LINK = "telv://auth/callback?s=nonce-1&code=abc"
RECORDER = '#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$TELV_OPENED"\n'


def opened(record, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(record):
            lines = open(record).read().splitlines()
            if lines:
                return lines
        time.sleep(0.05)
    return []


def main():
    with tempfile.TemporaryDirectory(prefix="telv-desktop-entry-") as tmp:
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                            "BROWSER", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), DISPLAY=":99")
        for folder in ("plain", "with space"):
            program = os.path.join(tmp, folder, "telv")
            os.makedirs(os.path.dirname(program))
            with open(program, "w") as f:
                f.write(RECORDER)
            os.chmod(program, 0o755)
            r = subprocess.run([os.path.join(SOURCE, "scripts", "install-desktop-entry"), program], env=env,
                               capture_output=True, text=True, timeout=60)
            check(r.returncode == 0, f"{folder}: the entry installs ({r.stderr.strip()})")
            for opener in (["xdg-open"], ["gio", "open"]):
                record = os.path.join(tmp, f"{folder}-{opener[0]}.txt")
                run_env = dict(env, TELV_OPENED=record)
                r = subprocess.run(opener + [LINK], env=run_env, capture_output=True, text=True, timeout=60)
                lines = opened(record)
                check(r.returncode == 0 and lines == [LINK],
                      f"{folder}: {' '.join(opener)} starts the program with the link ({r.returncode}, {lines}, "
                      f"{r.stderr.strip()[-200:]})")
        r = subprocess.run([os.path.join(SOURCE, "scripts", "install-desktop-entry"), "--remove"], env=env,
                           capture_output=True, text=True, timeout=60)
        left = [os.path.join(b, n) for b, _, names in os.walk(env["XDG_DATA_HOME"]) for n in names]
        check(r.returncode == 0 and not left, f"--remove takes the entry and its link away ({left})")
    exit_on_failures()


if __name__ == "__main__":
    main()
