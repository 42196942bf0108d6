#!/bin/sh
# Runs a command in a private D-Bus session with a Secret Service (gnome-keyring) and a keyring
# of its own, unlocked, so that the credential tests never touch the user's keyring.
# Only the command writes to our output: the bus and any keyring it activates get /dev/null, since
# a daemon that outlives the session while holding the test runner's pipe keeps the runner waiting.
set -e
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilvex-keyring-XXXXXX")
# A keyring daemon can still be writing its files as the session ends: a folder left behind is
# tried again once, then left, and never turns the command's own status into a failure.
trap 'rm -rf "$scratch" 2>/dev/null || rm -rf "$scratch" 2>/dev/null || true' EXIT
mkdir -m 700 "$scratch/runtime"
status=0
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
  dbus-run-session -- sh -c \
    'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 3>&- 4>&-; "$@" >&3 2>&4 3>&- 4>&-' \
    sh "$@" 3>&1 4>&2 >/dev/null 2>&1 \
  || status=$?
exit $status
