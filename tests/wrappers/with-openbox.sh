#!/usr/bin/env bash
# Inside an X display: start openbox, wait until it is up, run the command, stop openbox.
set -u
ready="$XDG_RUNTIME_DIR/openbox-ready"
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.05; done
"$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
