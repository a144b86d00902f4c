#!/usr/bin/env bash
# Starts a headless Weston (drawing with pixman, so screenshots work) on a socket in
# $XDG_RUNTIME_DIR, waits until it listens, runs the command with WAYLAND_DISPLAY naming it, stops
# Weston. WOBBLEFEN_WESTON_LOG names its log, which records the clients' protocol messages.
set -u
socket=wayland-test
export WOBBLEFEN_WESTON_LOG="$XDG_RUNTIME_DIR/weston.log"
weston --no-config --backend=headless-backend.so --use-pixman --width=1280 --height=800 --idle-time=0 \
    --debug --logger-scopes=log,proto --socket="$socket" --log="$WOBBLEFEN_WESTON_LOG" >/dev/null 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
export WAYLAND_DISPLAY="$socket"
"$@"
rc=$?
kill "$compositor" 2>/dev/null
wait "$compositor" 2>/dev/null
exit $rc
