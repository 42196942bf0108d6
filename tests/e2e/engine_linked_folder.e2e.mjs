// An engine folder that the user moved to another disk and linked back into the data folder:
// engine updates land inside the link's target, the link stays a link, and the update is
// recorded as applied.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startEnvironment } from './lib/environment.mjs'
import { waitForStartupEnd } from './lib/flows.mjs'

let environment

before(async () => {
  environment = await startEnvironment()
})
after(async () => {
  await environment?.stop()
})

test('engine updates are written through a framework folder linked to another disk', async () => {
  await environment.closeLauncher()
  rmSync(environment.appData, { recursive: true, force: true })
  await environment.control('reset', {})
  await environment.control('framework', { version: 2, archive: 'plain' })
  const otherDisk = join(environment.env.HOME, 'other-disk/framework')
  rmSync(otherDisk, { recursive: true, force: true })
  mkdirSync(join(otherDisk, 'tables'), { recursive: true })
  writeFileSync(join(otherDisk, 'tables/mine.vpx'), 'my own table\n')
  mkdirSync(environment.appData, { recursive: true })
  const framework = join(environment.appData, 'framework')
  symlinkSync(otherDisk, framework)

  const session = await environment.launch()
  assert.equal(await waitForStartupEnd(session), '/login')
  await environment.screenshot('engine-updates-linked-framework')
  // Both updates answered with success: the last one is recorded.
  assert.equal(Number(environment.settings()?.fw_version), 2)
  assert.ok(lstatSync(framework).isSymbolicLink(), 'the framework folder is still a link')
  assert.equal(readFileSync(join(otherDisk, 'version.txt'), 'utf8'), '2\n')
  assert.ok(existsSync(join(otherDisk, 'VPinMame/Setup64.exe')))
  assert.match(readFileSync(join(otherDisk, 'patches.log'), 'utf8'), /^update 2 patched/m)
  assert.equal(readFileSync(join(otherDisk, 'tables/mine.vpx'), 'utf8'), 'my own table\n')
  assert.deepEqual(
    [join(environment.appData, 'patch.bat'), join(environment.appData, 'patch'), join(environment.env.TMPDIR, 'update.tfwu')].filter((p) => existsSync(p)),
    [],
  )
})
