// Imported first by the benchmarks that start the stand-in service: the script runs again
// under the end-to-end lock (scripts/e2e-lock.sh), since the stand-in's ports are fixed.
import { spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'

if (!process.env.TILVEX_E2E_LOCK_HELD) {
  const helper = fileURLToPath(new URL('../../scripts/e2e-lock.sh', import.meta.url))
  const run = spawnSync(
    'bash',
    ['-c', '. "$0" && hold_e2e_lock && exec "$@"', helper, process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  )
  process.exit(run.status ?? 1)
}
