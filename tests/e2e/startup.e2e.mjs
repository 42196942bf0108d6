// The start-up sequence and the sign-in, against the stand-in service.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startEnvironment } from './lib/environment.mjs'
import { currentPath, demoUsers, signIn, storedToken, submitSignIn, waitForStartupEnd } from './lib/flows.mjs'

let environment

before(async () => {
  environment = await startEnvironment()
  await environment.control('reset', {})
})
after(async () => {
  await environment?.stop()
})

async function restart() {
  await environment.closeLauncher()
  return environment.launch()
}

test('a first start installs the engine from version 0 through both archives, then shows the sign-in page', async () => {
  const session = await environment.launch()
  assert.equal(await waitForStartupEnd(session), '/login')
  const framework = join(environment.appData, 'framework')
  for (const file of ['VPinballX64.exe', 'VPinballX.exe', 'VPinMame/Setup64.exe']) assert.ok(existsSync(join(framework, file)), file)
  const patches = readFileSync(join(framework, 'patches.log'), 'utf8')
  assert.match(patches, /update 1 patched/)
  assert.match(patches, /update 2 patched/)
  for (const leftover of [join(environment.appData, 'patch.bat'), join(environment.appData, 'patch'), join(environment.env.TMPDIR, 'update.tfwu')])
    assert.equal(existsSync(leftover), false, leftover)
  await session.waitFor(async () => environment.settings()?.fw_version !== undefined, { what: 'the settings file' })
  assert.equal(Number(environment.settings().fw_version), 2)
  await environment.screenshot('startup-login')
})

test('Discord shows "In Main Menu" from the boot on', async () => {
  const frames = environment.discordFrames()
  assert.ok(frames.some((frame) => frame.payload?.args?.activity?.details === 'In Main Menu'))
})

test('a wrong password shows the service\'s first error', async () => {
  const session = environment.session
  await submitSignIn(session, { email: demoUsers.alice.email, password: 'wrong' })
  const alert = await session.waitFor(async () => (await session.findAll('.login-view .va-alert'))[0], { what: 'the alert' })
  assert.equal((await alert.text()).trim(), 'Invalid e-mail or password')
  assert.equal(await currentPath(session), '/login')
  await environment.screenshot('startup-wrong-password')
})

test('signing in lands on the home page with the token in the Secret Service and the user in web storage', async () => {
  const session = environment.session
  await signIn(session, demoUsers.alice)
  const token = await storedToken(session)
  assert.equal(typeof token, 'string')
  assert.ok(token.length > 0)
  const user = JSON.parse(await session.execute('return localStorage.getItem("user")'))
  assert.equal(user.email, demoUsers.alice.email)
})

test('a restart with that session goes to the home page through the session check', async () => {
  const session = await restart()
  assert.equal(await waitForStartupEnd(session), '/desktop/home')
})

test('with the service offline the start-up ends on the sign-in page', async () => {
  await environment.control('offline', { offline: true })
  try {
    const session = await restart()
    assert.equal(await waitForStartupEnd(session), '/login')
    await environment.screenshot('startup-offline')
  } finally {
    await environment.control('offline', { offline: false })
  }
})

test('a stored token that the service refuses ends on the sign-in page and stays stored', async () => {
  const before = await storedToken(environment.session)
  await environment.control('revoke', { email: demoUsers.alice.email })
  const session = await restart()
  assert.equal(await waitForStartupEnd(session), '/login')
  assert.equal(await storedToken(session), before)
})
