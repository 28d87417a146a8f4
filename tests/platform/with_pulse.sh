#!/usr/bin/env bash
# Runs a command with a PulseAudio server of its own, so that tests play through the real sound
# server without touching the user's: a null sink "telv_null" (48 kHz stereo) is the default
# device and its monitor "telv_null.monitor" records what reaches it. The server is reached through
# an explicit socket (PULSE_SERVER: a changed HOME would otherwise send cubeb to ALSA). A keeper
# stream keeps the sink running, because an idle null sink stalls a new stream for about 2 s, and
# the sink gets 2.5 s to settle before the command starts. TELV_PULSE_SINK names the sink for the
# command. The server and the keeper are stopped by their process ids when the command ends.
set -uo pipefail

sink=telv_null
tmp=$(mktemp -d)
mkdir -p "$tmp/run" "$tmp/home"
chmod 700 "$tmp/run"
socket="$tmp/run/pulse.sock"
pulse_pid=""
keeper_pid=""

cleanup() {
  if [ -n "$keeper_pid" ]; then kill "$keeper_pid" 2>/dev/null; wait "$keeper_pid" 2>/dev/null; fi
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server keeps its state under the temporary directory; no default script, no idle exit.
HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" \
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=$sink rate=48000 channels=2" 2>"$tmp/pulse.log" &
pulse_pid=$!

export PULSE_SERVER="unix:$socket"
ready=0
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "[with_pulse] the sound server did not come up" >&2
  cat "$tmp/pulse.log" >&2
  exit 1
fi
pactl set-default-sink "$sink" >/dev/null

pacat --playback --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 --device="$sink" /dev/zero &
keeper_pid=$!
sleep 2.5

TELV_PULSE_SINK="$sink" "$@"
