#!/usr/bin/env bash
# Runs one test process on a private session bus where Evolution Data Server starts on demand.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export GSETTINGS_BACKEND=memory
exec "$here/unit.sh" dbus-run-session -- "$@"
