#!/bin/sh
# Patch script of the stand-in engine update archives, packed as patch.bat. The launcher runs it
# after extracting the archive into the application data folder, from its own working folder, so
# it finds that folder from its own path. It leaves a mark the user and the tests can see.
set -u

# The service rewrites this line with the engine update's version when it packs the script.
update_version=dev

here=$(cd "$(dirname "$0")" && pwd)
mark="$here/framework/patches.log"
mkdir -p "$here/framework"
printf 'update %s patched at %s\n' "$update_version" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$mark"
# The patch folder is removed after this script: copy what should stay.
if [ -f "$here/patch/release-notes.txt" ]; then
  cp "$here/patch/release-notes.txt" "$here/framework/release-notes-$update_version.txt"
fi
echo "Tilvex framework update $update_version patched"
