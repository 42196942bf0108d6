// Failures on the main road in the real launcher: a tracker that never answers, a table page whose
// load fails, the refusals while a game runs, and a table whose file cannot be copied.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launcherBinary, startEnvironment } from './lib/environment.mjs'
import { clickText, demoUsers, ensureSignedIn, findByText as findElementByText, waitForStartupEnd } from './lib/flows.mjs'
import { Session } from './lib/webdriver.mjs'

// The engine plays until the test lets it end. The environment hands these variables to the
// launcher, and the launcher to the engine.
const gameControl = mkdtempSync(join(tmpdir(), 'tilvex-game-'))
const gameOver = join(gameControl, 'game-over')
process.env.TILVEX_FAKE_ENGINE_WAIT_FILE = gameOver
process.env.TILVEX_FAKE_ENGINE_SLEEP = '0'

const STARTUP = { timeout: 180000 }
const INSTALL_FAILED = 'Installing the table failed. Please try again.'

let environment
let session

before(async () => {
  environment = await startEnvironment()
})

after(async () => {
  await environment?.screenshot('failures-end')
  await environment?.stop()
  rmSync(gameControl, { recursive: true, force: true })
})

const findByText = (css, text) => findElementByText(session, css, text)
const click = (css, text) => clickText(session, css, text)

const textOf = (css) => session.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css)
const exists = (css) => session.execute('return !!document.querySelector(arguments[0])', css)
const disabled = (css) => session.execute('return document.querySelector(arguments[0])?.disabled ?? null', css)
const mainButtonLabel = () => textOf('.desktop-table__main-button')
const toasts = () => session.execute('return [...document.querySelectorAll(".va-toast .va-toast__content")].map((el) => el.textContent.trim())')
const parked = async (kind) => (await environment.control('state')).holds[kind]?.parked ?? 0
const engineRecords = (event) => environment.engineRuns().filter((record) => record.event === event)

async function openTableFromStore(name) {
  await click('.va-tab', 'Table Store')
  await click('.pinball-card', name)
}

/**
 * Alice signed in: the launcher that an earlier case left running, or a new one when this case
 * runs alone. Each case makes the state it needs, so that it runs alone as well as in the file.
 */
async function signedInAsAlice() {
  if (!session) {
    session = await environment.launch()
    await waitForStartupEnd(session, STARTUP.timeout)
  }
  await ensureSignedIn(session, demoUsers.alice)
}

/** Opens the table's page and installs the table, unless it is installed already. */
async function installed(name) {
  await openTableFromStore(name)
  await findByText('.desktop-table h2', name)
  if ((await mainButtonLabel()) === 'Play') return
  await click('.desktop-table__main-button', 'Install')
  await session.waitFor(async () => (await mainButtonLabel()) === 'Play', { what: `"Play" on ${name}`, timeout: 60000 })
  // The dialog's overlay takes the clicks until it has gone.
  await session.waitFor(async () => !(await exists('.download-modal h1')), { what: 'the dialog closed' })
}

/**
 * The boxes of the toasts and of the title bar's buttons, and whether a click on each button's
 * middle reaches it; taken while a toast shows and none moves (a toast slides in from above).
 */
const toastsAndTitleBar = () =>
  session.waitFor(() => session.execute(`
    const moving = document.getAnimations().some((animation) =>
      animation.playState === 'running' && animation.effect?.target?.closest?.('.va-toast'))
    const toasts = [...document.querySelectorAll('.va-toast')]
    if (moving || toasts.length === 0) return null
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom } }
    const buttons = [...document.querySelectorAll('.app__bar button')].map((button) => {
      const b = box(button)
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2)
      return { ...b, reachable: !!hit && button.contains(hit) }
    })
    return { bar: box(document.querySelector('.app__bar')), buttons, toasts: toasts.map(box) }`),
  { what: 'the toasts at rest' })

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

test('the launcher reaches the sign-in page while the tracker script never answers', async () => {
  await environment.closeLauncher()
  await environment.control('hold', { kind: 'analytics.script' })
  // The document's load event waits for every async script, so WebDriver must not wait for it:
  // the user sees the interface long before.
  session = await Session.create(environment.driverUrl, {
    browserName: 'tilvex-pinball',
    pageLoadStrategy: 'none',
    'webkitgtk:browserOptions': { binary: launcherBinary, args: [] },
  })
  environment.session = session
  await session.waitForPath('/login', STARTUP)
  await findByText('.login-view button[type=submit]', 'Login')
  // The tracker was asked for and is still unanswered: the interface did not wait for it.
  assert.ok((await parked('analytics.script')) > 0)
  assert.equal(await session.execute('return typeof window.umami'), 'undefined')
  await environment.screenshot('failures-tracker-never-answers')
  await environment.control('release', { kind: 'analytics.script' })
})

test('a table whose load fails shows why and offers no Play, not the table shown before', async () => {
  await signedInAsAlice()
  await installed('Attack from Mars')

  await environment.control('fail', { kind: 'pinball.getPinball', path: '/api/v1/pinball/2', status: 500 })
  await openTableFromStore('Medieval Madness')
  await session.waitForPath('/desktop/table/2')
  await session.waitFor(() => exists('.desktop-table__load-failure'), { what: 'the load failure' })
  assert.match(await textOf('.desktop-table__load-failure'), /^This table could not be loaded: .+/)
  assert.equal(await exists('.desktop-table__main-button'), false)
  assert.equal(await exists('.desktop-table h2'), false)
  assert.equal(await textOf('.desktop-table > a.va-link'), 'Back to store')
  await environment.screenshot('failures-table-load')

  await click('.desktop-table__retry', 'Try again')
  await findByText('.desktop-table h2', 'Medieval Madness')
  assert.equal(await mainButtonLabel(), 'Install')
  assert.equal(await exists('.desktop-table__load-failure'), false)
})

test('while a game runs, reset and sign-out are refused with their reason', async () => {
  await signedInAsAlice()
  await installed('Attack from Mars')
  const starts = engineRecords('start').length
  const ends = engineRecords('end').length
  const since = (await environment.control('state')).seq
  rmSync(gameOver, { force: true })
  await click('.desktop-table__main-button', 'Play')
  await session.waitFor(async () => engineRecords('start').length === starts + 1, { what: 'the engine start' })

  await click('.va-tab', 'Settings')
  await findByText('.desktop-settings__refusal', 'The installation cannot be reset while a game is running.')
  assert.equal(await disabled('.desktop-settings__reset'), true)
  assert.equal(await textOf('.profile-card__refusal'), 'You cannot sign out while a game is running.')
  assert.equal(await disabled('.profile-card__header-actions button'), true)
  await environment.screenshot('failures-game-running-refusal')
  // Pressing them anyway asks nothing.
  await (await session.find('.profile-card__header-actions .va-icon')).click()
  await (await session.find('.desktop-settings__reset')).click().catch(() => {})
  assert.equal(await exists('.va-modal'), false)

  writeFileSync(gameOver, '')
  await session.waitFor(async () => engineRecords('end').length === ends + 1, { what: 'the engine end' })
  await session.waitFor(
    async () => (await environment.control(`uploads?since=${since}`)).some((upload) => upload.email === demoUsers.alice.email),
    { what: 'the score upload' },
  )
  await session.waitFor(async () => (await disabled('.desktop-settings__reset')) === false, { what: 'reset allowed again' })
  assert.equal(await exists('.desktop-settings__refusal'), false)
  assert.equal(await disabled('.profile-card__header-actions button'), false)
  assert.ok(existsSync(join(environment.appData, 'framework/VPinballX64.exe')))
})

test('a table whose file cannot be copied shows the install failure below the title bar and is not recorded', async () => {
  await signedInAsAlice()
  const tableFile = join(environment.env.TMPDIR, 'cosmic_cruise.vpx')
  const recordedBefore = (environment.settings()?.tables ?? []).map((table) => table.id)
  await openTableFromStore('Cosmic Cruise')
  await findByText('.desktop-table h2', 'Cosmic Cruise')
  // The table file lands, then goes missing before the copy, while the ROM waits at the service.
  await environment.control('hold', { kind: 'cdn.rom' })
  await click('.desktop-table__main-button', 'Install')
  await session.waitFor(async () => (await parked('cdn.rom')) > 0, { what: 'the ROM request' })
  assert.ok(existsSync(tableFile))
  rmSync(tableFile)
  await environment.control('release', { kind: 'cdn.rom' })

  await session.waitFor(async () => (await toasts()).includes(INSTALL_FAILED), { what: 'the install failure toast', timeout: 60000 })
  // The toast leaves the window's own buttons free: it stands below the title bar, and a click on
  // minimize, maximize or close reaches the button.
  const { bar, buttons, toasts: boxes } = await toastsAndTitleBar()
  assert.equal(buttons.length, 3)
  for (const toast of boxes) {
    assert.ok(toast.top >= bar.bottom, `the toast at ${toast.top} px starts below the title bar ending at ${bar.bottom} px`)
    for (const button of buttons) assert.equal(overlap(toast, button), false, `the toast ${JSON.stringify(toast)} covers ${JSON.stringify(button)}`)
  }
  assert.deepEqual(buttons.map((button) => button.reachable), [true, true, true])
  await environment.screenshot('failures-install-copy')
  await session.waitFor(async () => (await mainButtonLabel()) === 'Install', { what: '"Install" again' })
  assert.equal(await disabled('.desktop-table__update-scores'), true)
  assert.equal(existsSync(join(environment.appData, 'framework/tables/cosmic_cruise.vpx')), false)
  const recorded = (environment.settings()?.tables ?? []).map((table) => table.id)
  assert.deepEqual(recorded, recordedBefore)
  assert.equal(recorded.includes(4), false)
})
