#!/usr/bin/env bash
# Runs the command with a private PulseAudio in $XDG_RUNTIME_DIR: one null sink "test_sink" (the
# default), and the native protocol, without which every client is refused. Stopped by its PID.
set -u
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr --log-level=error \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=test_sink" >/dev/null 2>&1 &
pa=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.05; done
pactl set-default-sink test_sink >/dev/null 2>&1
export WOBBLEFEN_TEST_PULSEAUDIO_PID=$pa
"$@"
rc=$?
kill "$pa" 2>/dev/null
wait "$pa" 2>/dev/null
exit $rc
