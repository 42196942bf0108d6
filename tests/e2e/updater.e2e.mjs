// The launcher's self-update during the start-up, against the stand-in's signed releases.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { startEnvironment, launcherBinary, waitUntil } from './lib/environment.mjs'
import { installDefaultHandler, waitForStartupEnd } from './lib/flows.mjs'

let environment

before(async () => {
  environment = await startEnvironment()
  await environment.control('reset', {})
})
after(async () => {
  await environment?.control('update', { offer: false }).catch(() => {})
  await environment?.stop()
})

const updaterFolders = () => readdirSync(environment.env.TMPDIR).filter((name) => name.startsWith('Tilvex Pinball-1.0.8-updater-'))

test('a signed newer release is downloaded, verified and started, and the launcher exits with 0 during the start-up', async () => {
  await environment.control('update', { version: '1.0.8', bundle: 'zip', signedBy: 'service' })
  // The launcher hands its installer to the desktop's default handler, here one that runs it.
  installDefaultHandler(environment, 'installer-runner', ['application/x-ms-dos-executable'], 'exec /bin/sh "$1"', '%f')
  // Run the launcher itself (not through WebDriver) so its exit code can be read.
  const launcher = spawn(launcherBinary, [], { env: environment.env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  launcher.stdout.on('data', (d) => { output += d })
  launcher.stderr.on('data', (d) => { output += d })
  const code = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => { launcher.kill(); reject(new Error(`the launcher did not exit:\n${output}`)) }, 90000)
    launcher.on('exit', (exitCode) => { clearTimeout(timer); resolve(exitCode) })
  })
  assert.equal(code, 0, output)
  const folders = updaterFolders()
  assert.equal(folders.length, 1)
  assert.match(folders[0], /^Tilvex Pinball-1\.0\.8-updater-[A-Za-z0-9]{6}$/)
  const installer = join(environment.env.TMPDIR, folders[0], 'Tilvex Pinball_1.0.8_x64-setup.exe')
  assert.deepEqual(readdirSync(join(environment.env.TMPDIR, folders[0])), ['Tilvex Pinball_1.0.8_x64-setup.exe'])
  // The installer writes its own record when it runs; the launcher may already have ended then.
  const [run] = await waitUntil(async () => {
    const runs = await environment.control('installer-runs')
    return runs.length > 0 && runs
  }, { what: 'the installer\'s record' })
  assert.deepEqual(
    { event: run.event, version: run.version, path: run.path, argv: run.argv },
    // The handler passes no arguments on: the installer's are logged, not given (see the README).
    { event: 'install', version: '1.0.8', path: installer, argv: [] },
  )
  assert.equal((await environment.control('installer-runs')).length, 1)
  // The update came first: the engine was not installed by this start.
  assert.equal(existsSync(join(environment.appData, 'framework', 'VPinballX64.exe')), false)
})

test('a release signed by another key writes nothing and the start-up goes on to the engine updates', async () => {
  await environment.control('update', { version: '1.0.9', bundle: 'zip', signedBy: 'other' })
  const session = await environment.launch()
  assert.equal(await waitForStartupEnd(session), '/login')
  assert.equal(readdirSync(environment.env.TMPDIR).some((name) => name.startsWith('Tilvex Pinball-1.0.9-updater-')), false)
  assert.ok(existsSync(join(environment.appData, 'framework', 'VPinballX64.exe')))
})
