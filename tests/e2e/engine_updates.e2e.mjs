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

/**
 * What this test's own launcher made of the engine archives it applied since `from` (a place in
 * its output), one entry per archive. The stand-in's request log cannot tell: it holds the
 * requests of every client on its fixed port, and another launcher on the machine (a benchmark's,
 * a demo's) downloads the same updates from it.
 */
function archivesApplied(from) {
  return environment
    .launcherOutput()
    .slice(from)
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line === 'Update applied' || line.startsWith('Update not applied: '))
    .map((line) => (line === 'Update applied' ? 'applied' : 'not applied'))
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
  const output = environment.launcherOutput().length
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
  assert.ok(downloads.length > 0, 'update 2 comes from the service')
  // One start, one run: update 1 applied, update 2 downloaded and tried once.
  assert.deepEqual(archivesApplied(output), ['applied', 'not applied'])

  const restartAt = await lastSeq()
  const restartOutput = environment.launcherOutput().length
  await environment.closeLauncher()
  const again = await environment.launch()
  assert.equal(await waitForStartupEnd(again), '/login')
  const asked = await requestsSince(restartAt)
  assert.ok(asked.some((r) => r.kind === 'framework.getUpdate' && r.path === '/api/v1/framework/update/1'), 'asks again from version 1')
  assert.ok(asked.some((r) => r.kind === 'cdn.framework' && r.path.includes(update.uuid)), 'downloads update 2 again')
  assert.deepEqual(archivesApplied(restartOutput), ['not applied'], 'tries update 2 once again')
  assert.equal(Number(environment.settings()?.fw_version), 1)
  assert.deepEqual(leftovers(), [])
})
