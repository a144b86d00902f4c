#!/usr/bin/env bash
# Runs one test process under its own Xvfb display with openbox and a private PulseAudio.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=xcb
exec "$here/unit.sh" xvfb-run -a -s "-screen 0 1280x800x24" "$here/with-openbox.sh" "$here/with-pulseaudio.sh" "$@"
