#!/usr/bin/env bash
# Inside a private session bus: start an unlocked gnome-keyring (Secret Service only), wait until it
# owns its name, run the command, stop the daemon.
set -u
export GSETTINGS_BACKEND=memory
# qtkeychain picks its backend from the desktop the caller runs in (KWallet on KDE); the tests
# need the Secret Service whatever the desktop.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION
printf %s test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "with-keyring: gnome-keyring-daemon did not come up" >&2
    kill "$daemon" 2>/dev/null
    exit 1
fi
"$@"
rc=$?
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
exit $rc
