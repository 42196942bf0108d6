#!/bin/sh
# Runs a command in a private D-Bus session with a Secret Service (gnome-keyring) and a keyring
# of its own, unlocked, so that the credential tests never touch the user's keyring.
set -e
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilvex-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
status=0
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "$@"' sh "$@" \
  || status=$?
exit $status
