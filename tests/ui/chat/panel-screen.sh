#!/usr/bin/env bash
# Runs one test process like every unit test, on an offscreen screen of 1600 by 1000.
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM="offscreen:configfile=$here/panel-screen.json"
exec "$here/../../wrappers/unit.sh" "$@"
