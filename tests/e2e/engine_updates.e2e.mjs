// Engine update archives written by other tools: names in code page 437, a broken entry. The
// launcher stays up, reaches the sign-in page, and records only the updates it applied.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { startEnvironment } from './lib/environment.mjs'
import { waitForStartupEnd } from './lib/flows.mjs'
import { CP437_ENTRY_NAME } from '../service/lib/artifacts.mjs'

let environment

before(async () => {
  environment = await startEnvironment()
})
after(async () => {
  await environment?.stop()
})

/** A first start (no engine, no recorded version) against a service whose version 2 is `archive`. */
async function firstStartWith(archive) {
  await environment.closeLauncher()
  rmSync(environment.appData, { recursive: true, force: true })
  await environment.control('reset', {})
  const added = await environment.control('framework', { version: 2, archive })
  assert.equal(added.archive, archive)
  return { session: await environment.launch(), update: added }
}

async function requestsSince(seq) {
  return environment.control(`requests?since=${seq}`)
}

async function lastSeq() {
  return (await environment.control('state')).seq
}

function leftovers() {
  return [join(environment.appData, 'patch.bat'), join(environment.appData, 'patch'), join(environment.env.TMPDIR, 'update.tfwu')]
    .filter((path) => existsSync(path))
}

function patchesLog() {
  const file = join(environment.appData, 'framework/patches.log')
  return existsSync(file) ? readFileSync(file, 'utf8') : ''
}

test('an engine update whose names are in code page 437 lands under the decoded names and is recorded', async () => {
  const { session } = await firstStartWith('cp437')
  assert.equal(await waitForStartupEnd(session), '/login')
  await environment.screenshot('engine-updates-cp437')
  assert.equal(Number(environment.settings()?.fw_version), 2)
  assert.match(readFileSync(join(environment.appData, CP437_ENTRY_NAME), 'utf8'), /^Framework 2, a name from a Windows zip tool$/m)
  assert.match(patchesLog(), /^update 2 patched/m)
  assert.deepEqual(leftovers(), [])
})

test('an engine update with a broken entry is not recorded, not patched, and is tried again at the next start', async () => {
  const start = await lastSeq()
  const { session, update } = await firstStartWith('bad-entry')
  assert.equal(await waitForStartupEnd(session), '/login')
  await environment.screenshot('engine-updates-bad-entry')
  // Update 1 was applied and recorded; update 2 failed in its last entry.
  assert.equal(Number(environment.settings()?.fw_version), 1)
  assert.match(patchesLog(), /^update 1 patched/m)
  assert.doesNotMatch(patchesLog(), /^update 2 patched/m)
  assert.equal(existsSync(join(environment.appData, 'framework/broken.bin')), false)
  assert.deepEqual(leftovers(), [])
  const downloads = (await requestsSince(start)).filter((r) => r.kind === 'cdn.framework' && r.path.includes(update.uuid))
  assert.equal(downloads.length, 1)

  const restartAt = await lastSeq()
  await environment.closeLauncher()
  const again = await environment.launch()
  assert.equal(await waitForStartupEnd(again), '/login')
  const asked = await requestsSince(restartAt)
  assert.ok(asked.some((r) => r.kind === 'framework.getUpdate' && r.path === '/api/v1/framework/update/1'), 'asks again from version 1')
  assert.equal(asked.filter((r) => r.kind === 'cdn.framework' && r.path.includes(update.uuid)).length, 1, 'downloads update 2 again')
  assert.equal(Number(environment.settings()?.fw_version), 1)
  assert.deepEqual(leftovers(), [])
})
