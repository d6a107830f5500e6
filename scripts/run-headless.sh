#!/usr/bin/env bash
# Runs a program on a display of its own: an Xvfb server (screen 1920x1080)
# that lives exactly as long as the program.
#     scripts/run-headless.sh PROGRAM [ARGUMENT...]
# The server runs in a session of its own, so Ctrl+C in the terminal (or the
# terminal closing) reaches the program and not the server: the program
# quits with its display still there, and then the server is stopped and its
# files are removed. The exit status is the program's.
set -euo pipefail

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
work=$(mktemp -d /tmp/zavo-xvfb.XXXXXX)
server=""

# shellcheck disable=SC2317  # run by the EXIT trap
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
# The terminal's signals are the program's to act on; the script waits for
# it either way and cleans up after it.
trap ':' INT HUP

# Only a client with this cookie may use the display.
xauth -q -f "$work/Xauthority" add ":$display" . "$(mcookie)"
# Started with SIGUSR1 ignored, the server sends it to its parent once it
# accepts clients.
ready=""
trap 'ready=1' USR1
(
  trap '' USR1
  exec setsid Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -auth "$work/Xauthority" \
    >"$work/xvfb.log" 2>&1
) &
server=$!
for _ in $(seq 100); do
  [ -n "$ready" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    server=""
    cat "$work/xvfb.log" >&2
    echo "Xvfb did not start on display :$display" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "Xvfb did not answer on display :$display within 10 s" >&2
  exit 1
fi
trap - USR1

echo "Display :$display (Xvfb, screen 1920x1080) for $1."
status=0
DISPLAY=":$display" XAUTHORITY="$work/Xauthority" "$@" || status=$?
exit "$status"
