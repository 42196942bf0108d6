#!/bin/sh
# Fake Visual Pinball engine. The stand-in service packs this script as framework/VPinballX64.exe
# and framework/VPinballX.exe. It records how it was started, plays a "game" by adding one score
# to the NVRAM of the table's ROM, and exits. Formats and variables: tests/engine/README.md.
set -u

# The service rewrites this line with the engine update's version when it packs the script.
engine_version=dev

program=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)
log=${TILVEX_FAKE_ENGINE_LOG:-$here/engine-runs.log}
exit_status=${TILVEX_FAKE_ENGINE_EXIT:-0}
pause=${TILVEX_FAKE_ENGINE_SLEEP:-1}
initials=$(printf '%s' "${TILVEX_FAKE_ENGINE_INITIALS:-YOU}" | tr 'a-z' 'A-Z' | cut -c1-3)
score=${TILVEX_FAKE_ENGINE_SCORE:-}
wait_file=${TILVEX_FAKE_ENGINE_WAIT_FILE:-}

tab=$(printf '\t')
cr=$(printf '\r')
json_str() {
  printf '%s' "$1" |
    sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e "s/$tab/\\\\t/g" -e "s/$cr/\\\\r/g" |
    awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
}
now() { date -u +%Y-%m-%dT%H:%M:%SZ; }
record() { printf '%s\n' "$1" >>"$log"; }

args_json=""
table=""
prev=""
for a in "$@"; do
  args_json="$args_json${args_json:+,}\"$(json_str "$a")\""
  if [ "$prev" = "-play" ]; then table=$a; fi
  prev=$a
done

record "{\"event\":\"start\",\"program\":\"$(json_str "$program")\",\"engine_version\":\"$(json_str "$engine_version")\",\"pid\":$$,\"path\":\"$(json_str "$here/$program")\",\"argv\":[$args_json],\"cwd\":\"$(json_str "$(pwd)")\",\"table\":\"$(json_str "$table")\",\"time\":\"$(now)\"}"

# The table file names its ROM on a line "rom=NAME" (the stand-in's table files carry it).
table_found=false
rom=""
if [ -n "$table" ] && [ -f "$table" ]; then
  table_found=true
  rom=$(sed -n 's/^rom=//p' "$table" | head -n 1 | tr -d '\r')
fi
# Only a plain ROM name may form a path below VPinMame/.
case "$rom" in
  '' | .* | *[!A-Za-z0-9_.-]*) rom="" ;;
esac

sleep "$pause"
if [ -n "$wait_file" ]; then
  while [ ! -e "$wait_file" ]; do sleep 0.1; done
fi

rom_found=false
nvram_rel=""
nvram_before=absent
added=null
case "$score" in '' | *[!0-9]*) score="" ;; esac
case "$initials" in '' | *[!A-Z0-9]*) initials=YOU ;; esac

if [ -n "$rom" ] && [ -f "$here/VPinMame/roms/$rom.zip" ]; then
  rom_found=true
  nvram_rel="VPinMame/nvram/$rom.nv"
  nv="$here/$nvram_rel"
  existing=""
  if [ -f "$nv" ]; then
    if [ "$(head -n 1 "$nv" | tr -d '\r')" = "TILVEX-NVRAM 1" ]; then
      nvram_before=present
      existing=$(awk '$1 == "score" && $2 ~ /^[A-Z0-9]+$/ && $3 ~ /^[0-9]+$/ { print $2, $3 }' "$nv")
    else
      # An image of another format counts as a factory-fresh machine.
      nvram_before=unreadable
    fi
  fi
  if [ -z "$score" ]; then
    top=$(printf '%s\n' "$existing" | awk 'BEGIN { m = -1 } NF == 2 && $2 + 0 > m { m = $2 + 0 } END { printf "%.0f", m }')
    if [ "$top" -lt 0 ]; then score=1000000; else score=$((top + 10000)); fi
  fi
  mkdir -p "$here/VPinMame/nvram"
  tmp="$nv.tmp.$$"
  {
    echo "TILVEX-NVRAM 1"
    echo "rom $rom"
    { printf '%s\n' "$existing"; echo "$initials $score"; } |
      awk 'NF == 2' | sort -k2,2nr -k1,1 | head -n 10 | sed 's/^/score /'
  } >"$tmp" && mv -f "$tmp" "$nv"
  added="{\"initials\":\"$initials\",\"score\":$score}"
fi

record "{\"event\":\"end\",\"program\":\"$(json_str "$program")\",\"pid\":$$,\"table\":\"$(json_str "$table")\",\"table_found\":$table_found,\"rom\":\"$(json_str "$rom")\",\"rom_found\":$rom_found,\"nvram\":\"$(json_str "$nvram_rel")\",\"nvram_before\":\"$nvram_before\",\"added\":$added,\"exit\":$exit_status,\"time\":\"$(now)\"}"
exit "$exit_status"
