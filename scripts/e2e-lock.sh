# Sourced by the scripts that start the stand-in service or a launcher that talks to it (the
# demo, benchmarks): the stand-in listens on fixed ports (8787, 8788), so they take the
# machine-wide lock that tests/e2e/run takes and wait their turn. hold_e2e_lock keeps it on
# descriptor 9 until the shell and the children it starts have ended; a script started under
# the lock (TILVEX_E2E_LOCK_HELD) goes on at once.
hold_e2e_lock() {
  [ -z "${TILVEX_E2E_LOCK_HELD:-}" ] || return 0
  local lock=/tmp/tilvex-e2e.lock
  exec 9>>"$lock"
  if ! flock -n 9; then
    echo "waiting for the end-to-end run of another checkout to end ($lock)" >&2
    flock 9
  fi
  export TILVEX_E2E_LOCK_HELD=1
}
