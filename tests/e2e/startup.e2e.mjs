// The start-up sequence and the sign-in, against the stand-in service. Each test makes the state
// it starts from, so any one of them runs alone.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, rmSync } from 'node:fs'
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

/** A start that ends on the sign-in page: whatever token is stored, the service knows none. */
async function startSignedOut() {
  await environment.control('revoke', {})
  const session = await restart()
  assert.equal(await waitForStartupEnd(session), '/login')
  return session
}

async function startSignedIn() {
  const session = await startSignedOut()
  await signIn(session, demoUsers.alice)
  return session
}

// The stand-in logs a token by this fingerprint only.
const fingerprint = (token) => createHash('sha256').update(token).digest('hex').slice(0, 16)

test('a first start installs the engine from version 0 through both archives, then shows the sign-in page', async () => {
  await environment.closeLauncher()
  await environment.control('reset', {})
  rmSync(environment.appData, { recursive: true, force: true })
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
  await environment.closeLauncher()
  const earlier = environment.discordFrames().length
  const session = await environment.launch()
  await waitForStartupEnd(session)
  // Frames of this start only: the handshake of its connection, then the main menu.
  const frames = await session.waitFor(async () => {
    const since = environment.discordFrames().slice(earlier)
    return since.some((frame) => frame.payload?.args?.activity?.details === 'In Main Menu') && since
  }, { what: 'the main menu presence' })
  assert.equal(frames[0].opcode, 0)
})

test('a wrong password shows the service\'s first error', async () => {
  const session = await startSignedOut()
  await submitSignIn(session, { email: demoUsers.alice.email, password: 'wrong' })
  const alert = await session.waitFor(async () => (await session.findAll('.login-view .va-alert'))[0], { what: 'the alert' })
  assert.equal((await alert.text()).trim(), 'Invalid e-mail or password')
  assert.equal(await currentPath(session), '/login')
  await environment.screenshot('startup-wrong-password')
})

test('signing in lands on the home page with the token in the Secret Service and the user in web storage', async () => {
  const session = await startSignedOut()
  const { seq } = await environment.control('state')
  await signIn(session, demoUsers.alice)
  const logins = (await environment.control(`logins?since=${seq}`)).filter((entry) => entry.ok)
  assert.equal(logins.length, 1)
  const token = await storedToken(session)
  assert.equal(typeof token, 'string')
  assert.equal(fingerprint(token), logins[0].token, 'the stored token is not the one the service issued')
  const user = JSON.parse(await session.execute('return localStorage.getItem("user")'))
  assert.equal(user.email, demoUsers.alice.email)
})

test('a restart with that session goes to the home page through the session check', async () => {
  await startSignedIn()
  const session = await restart()
  assert.equal(await waitForStartupEnd(session), '/desktop/home')
})

test('with the service offline the start-up ends on the sign-in page', async () => {
  await startSignedIn()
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
  const before = await storedToken(await startSignedIn())
  await environment.control('revoke', { email: demoUsers.alice.email })
  const session = await restart()
  assert.equal(await waitForStartupEnd(session), '/login')
  assert.equal(await storedToken(session), before)
})
