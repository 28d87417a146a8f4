#!/usr/bin/env bash
# Runs a command inside a private session bus with a throw-away, unlocked keyring (the
# desktop's Secret Service), so tests can use the real keychain without touching the user's.
# The keyring daemon is stopped by its process id when the command ends.
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/run"
  chmod 700 "$tmp/run"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" \
    dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift

# The password only creates and unlocks the throw-away login keyring.
gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf pw) >/dev/null 2>&1 &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null' EXIT

ready=0
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "[with_keyring] the keyring daemon did not come up" >&2
  exit 1
fi

TELV_PRIVATE_KEYRING=1 "$@"
