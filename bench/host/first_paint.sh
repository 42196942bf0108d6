#!/usr/bin/env bash
# Time from process start to the first paint of the interface's title bar, for the launcher and
# for the bare reference window, on a private X server. The two run in turn, so neither pays the
# other's warm-up; prints the medians and the median of the pairwise ratios.
# Usage: first_paint.sh LAUNCHER BARE_WEBVIEW UI_DIST [pairs] (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/e2e-lock.sh"
. "$here/../pairs.sh"
launcher=$1 bare=$2 dist=$3 runs=${4:-5}
# The launcher talks to the stand-in's fixed addresses: no end-to-end run may have it up meanwhile.
hold_e2e_lock
# Xvfb takes a free display itself and writes its number once it accepts connections.
pairs=$(mktemp) display_number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_number" >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$pairs" "$display_number"' EXIT
until grep -q '^[0-9]' "$display_number"; do
  kill -0 "$xvfb" 2>/dev/null || { echo "first_paint: Xvfb ended" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=:$(head -n 1 "$display_number")

# A pixel of the title bar: painted only once the page's app bar is on screen.
painted() {
  local pixel
  pixel=$(import -window root -crop 1x1+400+12 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' | head -1)
  [ -n "$pixel" ] && [ "$pixel" != "#000000" ] && [ "$pixel" != "#FFFFFF" ]
}

# Milliseconds from the start of "$@" to its first paint.
first_paint_ms() {
  local home start end pid
  home=$(mktemp -d)
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home "$@" >/dev/null 2>&1 & pid=$!
  until painted; do sleep 0.01; done
  end=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  # The window is gone before the next run paints, or its pixel would count.
  while painted; do sleep 0.01; done
  echo $(((end - start) / 1000000))
}

for _ in $(seq 1 "$runs"); do
  launcher_ms=$(first_paint_ms "$launcher")
  bare_ms=$(first_paint_ms "$bare" "$dist")
  echo "$launcher_ms $bare_ms" >>"$pairs"
done
read -r launcher_ms bare_ms ratio < <(paired_summary "$pairs")
echo "first paint: launcher ${launcher_ms} ms, bare WebKitGTK window ${bare_ms} ms (medians of $runs pairs run in turn)"
awk -v r="$ratio" 'BEGIN { printf "ratio launcher/bare, median of the pairs: %.2f (target at most 1.2: %s)\n", r, r <= 1.2 ? "met" : "missed" }'
