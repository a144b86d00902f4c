#!/usr/bin/env bash
# Runs one test process on a private session bus and nothing else on it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/unit.sh" dbus-run-session -- "$@"
