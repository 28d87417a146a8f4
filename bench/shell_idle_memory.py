#!/usr/bin/env python3
"""Idle memory of the window, signed out: the proportional set size (PSS) of the program and every
process it started (the web view's web and network processes) 15 s after start, against a bare
WebKitGTK window of the same size that loads a one-line page, measured in the same run.

The program runs with a fresh data folder and the desktop's real keychain (a gnome-keyring daemon
unlocked for the run), so it opens on the signed-out gate; its backend settings point at a closed
loopback port, so nothing leaves the machine. PSS counts shared pages in shares, so other WebKit
programs on the machine move both figures: the two windows take turns, three times each, and the
medians are reported, beside the private memory (each process's own pages), which other programs
do not move. Prints one line "TELV-BENCH {json}" with the figures in MB and each
process's share, for bench/shell_idle_memory.cpp.

Run inside `dbus-run-session -- xvfb-run -a`; usage:
    shell_idle_memory.py <telv> <bare window command...>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

IDLE_S = 15
RUNS = 3
TELV = sys.argv[1]
BARE = sys.argv[2:]


def children_of():
    """Parent pid -> child pids of every process now running."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces: the fields after it are fixed.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        out.setdefault(ppid, []).append(int(name))
    return out


def tree(root):
    kids = children_of()
    seen, todo = [], [root]
    while todo:
        pid = todo.pop()
        seen.append(pid)
        todo.extend(kids.get(pid, []))
    return seen


def memory_kb(pid):
    """(PSS, private) of one process in kB. PSS gives each shared page in shares, so it moves with
    whatever else maps the same libraries; the private pages (clean and dirty) are the process's own."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def measure(cmd, env):
    """Starts `cmd`, lets it idle, and returns (total PSS in kB, {process name: PSS kB}, total private kB)."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(IDLE_S)
        if proc.poll() is not None:
            raise RuntimeError(f"{cmd[0]} ended early ({proc.returncode})")
        parts = {}
        private = 0
        for pid in tree(proc.pid):
            name = "main" if pid == proc.pid else comm(pid)
            pss, own = memory_kb(pid)
            parts[name] = parts.get(name, 0) + pss
            private += own
        return sum(parts.values()), parts, private
    finally:
        leftovers = tree(proc.pid)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        # The web processes end with their window; any that outlived it is ended by its own id.
        for pid in leftovers:
            if pid != proc.pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass


def main():
    tmp = tempfile.mkdtemp(prefix="telv-idle-memory-")
    keyring = None
    try:
        env = dict(os.environ)
        for k, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("HOME", "home"),
                       ("XDG_STATE_HOME", "state"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
            env[k] = os.path.join(tmp, sub)
            os.makedirs(env[k], mode=0o700, exist_ok=True)
        env["NO_AT_BRIDGE"] = "1"
        env["GTK_A11Y"] = "none"
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"pw")
        keyring.stdin.close()
        deployment = os.path.join(tmp, "deployment.json")
        closed = "https://127.0.0.1:9"
        with open(deployment, "w") as f:
            json.dump({"backend_origin": closed, "auth_origin": closed, "sign_in_page": closed + "/auth",
                       "update_endpoint": closed + "/desktop/latest.json"}, f)

        runs = {"bare": [], "telv": []}
        for i in range(RUNS):
            runs["bare"].append(measure(BARE, env))
            # Every start has a runtime folder of its own: no single-instance socket is left over
            # from the run before to take the start for a second launch.
            own = dict(env, XDG_RUNTIME_DIR=os.path.join(tmp, f"run-{i}"))
            os.makedirs(own["XDG_RUNTIME_DIR"], mode=0o700)
            runs["telv"].append(measure([TELV, "--deployment", deployment], own))
        # The run of median total stands for its window, with that run's parts.
        bare_kb, bare_parts, _ = sorted(runs["bare"], key=lambda r: r[0])[RUNS // 2]
        telv_kb, telv_parts, _ = sorted(runs["telv"], key=lambda r: r[0])[RUNS // 2]
        bare_private = sorted(r[2] for r in runs["bare"])[RUNS // 2]
        telv_private = sorted(r[2] for r in runs["telv"])[RUNS // 2]
        figures = {
            "bare_MB": round(bare_kb / 1024, 1),
            "telv_MB": round(telv_kb / 1024, 1),
            "ratio": round(telv_kb / bare_kb, 3) if bare_kb else 0,
            "bare_private_MB": round(bare_private / 1024, 1),
            "telv_private_MB": round(telv_private / 1024, 1),
            "private_ratio": round(telv_private / bare_private, 3) if bare_private else 0,
            "telv_spread_MB": round((max(r[0] for r in runs["telv"]) - min(r[0] for r in runs["telv"])) / 1024, 1),
            "bare_spread_MB": round((max(r[0] for r in runs["bare"]) - min(r[0] for r in runs["bare"])) / 1024, 1),
        }
        for who, parts in (("bare", bare_parts), ("telv", telv_parts)):
            for name, kb in parts.items():
                figures[f"{who}_{name}_MB"] = round(kb / 1024, 1)
        print("TELV-BENCH " + json.dumps(figures), flush=True)
    finally:
        if keyring is not None:
            keyring.terminate()
            try:
                keyring.wait(timeout=10)
            except subprocess.TimeoutExpired:
                keyring.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
