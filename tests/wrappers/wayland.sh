#!/usr/bin/env bash
# Runs one test process beside its own headless Weston compositor: a Wayland session without
# XWayland (WAYLAND_DISPLAY set, no DISPLAY).
set -u
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=wayland
exec "$here/unit.sh" "$here/with-weston.sh" "$@"
