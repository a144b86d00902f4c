#!/usr/bin/env bash
# Runs one test process on a private session bus where Evolution Data Server starts on demand.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export GSETTINGS_BACKEND=memory
# Under AddressSanitizer: the store library's own leaks are not ours. GLib has no frame pointers,
# so only the full unwinder sees whose allocation it was.
export LSAN_OPTIONS="suppressions=$here/eds.lsan${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec "$here/unit.sh" dbus-run-session -- "$@"
