#!/usr/bin/env bash
# Time from process start to the first paint of the interface's title bar, for the launcher and
# for the bare reference window, on a private X server. Prints medians and their ratio.
set -euo pipefail
launcher=$1 bare=$2 dist=$3 runs=${4:-5}
display=:$((150 + RANDOM % 40))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1

# A pixel of the title bar: painted only once the page's app bar is on screen.
painted() {
  local pixel
  pixel=$(import -window root -crop 1x1+400+12 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' | head -1)
  [ -n "$pixel" ] && [ "$pixel" != "#000000" ] && [ "$pixel" != "#FFFFFF" ]
}

measure() {
  local times=() i start end home
  for i in $(seq 1 "$runs"); do
    home=$(mktemp -d)
    start=$(date +%s%N)
    HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home "$@" >/dev/null 2>&1 & local pid=$!
    until painted; do sleep 0.01; done
    end=$(date +%s%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    times+=($(( (end - start) / 1000000 )))
    sleep 0.5
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

launcher_ms=$(measure "$launcher")
bare_ms=$(measure "$bare" "$dist")
echo "first paint: launcher ${launcher_ms} ms, bare WebKitGTK window ${bare_ms} ms (medians of $runs)"
awk -v a="$launcher_ms" -v b="$bare_ms" 'BEGIN { r = a / b; printf "ratio launcher/bare: %.2f (target at most 1.2: %s)\n", r, r <= 1.2 ? "met" : "missed" }'
