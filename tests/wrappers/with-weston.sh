#!/usr/bin/env bash
# Starts a headless Weston (drawing with pixman, so screenshots work) on a socket in
# $XDG_RUNTIME_DIR, waits until it listens, runs the command with WAYLAND_DISPLAY naming it, stops
# Weston. WOBBLEFEN_WESTON_LOG names its log, which records the clients' protocol messages. Its
# output is 1280 by 800 pixels at scale 1 unless WOBBLEFEN_WESTON_OUTPUT says otherwise: 800x600, or
# 1366x768@2 for 1366 by 768 pixels at scale 2 (683 by 384 for the clients).
set -u
socket=wayland-test
output=${WOBBLEFEN_WESTON_OUTPUT:-1280x800}
size=${output%@*}
scale=1
case "$output" in *@*) scale=${output#*@} ;; esac
export WOBBLEFEN_WESTON_LOG="$XDG_RUNTIME_DIR/weston.log"
# Weston takes the size in the clients' units.
weston --no-config --backend=headless-backend.so --use-pixman \
    --width=$((${size%x*} / scale)) --height=$((${size#*x} / scale)) \
    --scale="$scale" --idle-time=0 \
    --debug --logger-scopes=log,proto --socket="$socket" --log="$WOBBLEFEN_WESTON_LOG" >/dev/null 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
export WAYLAND_DISPLAY="$socket"
"$@"
rc=$?
kill "$compositor" 2>/dev/null
wait "$compositor" 2>/dev/null
exit $rc
