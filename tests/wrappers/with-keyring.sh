#!/usr/bin/env bash
set -u
export GSETTINGS_BACKEND=memory
printf %s test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
gdbus wait --session --timeout 10 org.freedesktop.secrets
"$@"
rc=$?
kill "$daemon" 2>/dev/null
exit $rc
