# Sourced by the run scripts (set `root` first): the benchmarks are targets of the launcher's
# CMake build, in build/e2e (made by scripts/test or scripts/run) unless TILVEX_BUILD names
# another configured build folder. bench_build TARGET... brings them up to date.
bench_dir=${TILVEX_BUILD:-$root/build/e2e}
bench_build() {
  if [ ! -f "$bench_dir/CMakeCache.txt" ]; then
    echo "no CMake build in $bench_dir: run scripts/test first, or set TILVEX_BUILD" >&2
    exit 1
  fi
  cmake --build "$bench_dir" --target "$@" -j2 >/dev/null
}
