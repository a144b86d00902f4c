#!/usr/bin/env bash
# Inside an X display: start openbox, wait until it is up, run the command, stop openbox.
set -u
ready="$XDG_RUNTIME_DIR/openbox-ready"
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
# Up to 30 s: on a busy machine openbox can take seconds to start, and a test that begins before it
# has windows moved and restacked under it as openbox takes them over.
for _ in $(seq 600); do [ -e "$ready" ] && break; sleep 0.05; done
[ -e "$ready" ] || echo "openbox did not start within 30 s" >&2
"$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
