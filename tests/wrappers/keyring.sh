#!/usr/bin/env bash
# Runs one test process on a private session bus with an unlocked gnome-keyring (Secret Service).
# The bus has no DISPLAY, so no password prompt can open and hang.
set -u
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/unit.sh" dbus-run-session -- "$here/with-keyring.sh" "$@"
