#!/bin/sh
# Fake VPinMame settings program, packed as framework/VPinMame/Setup64.exe. It only records that
# it was started, in the same log as the fake engine (tests/engine/README.md).
set -u

program=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)
log=${TILVEX_FAKE_ENGINE_LOG:-$(dirname "$here")/engine-runs.log}

json_str() {
  printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
}

args_json=""
for a in "$@"; do args_json="$args_json${args_json:+,}\"$(json_str "$a")\""; done

printf '%s\n' "{\"event\":\"start\",\"program\":\"$(json_str "$program")\",\"pid\":$$,\"path\":\"$(json_str "$here/$program")\",\"argv\":[$args_json],\"cwd\":\"$(json_str "$(pwd)")\",\"time\":\"$(date -u +%Y-%m-%dT%H:%M:%SZ)\"}" >>"$log"
exit 0
