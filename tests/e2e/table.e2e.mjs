// The launcher's main road in the real launcher: install a table from the store, play it with the
// fake engine (NVRAM from the service, per-user copies), see the score, update scores, a second
// user, the open buttons, the help page and the reset of the installation.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startEnvironment } from './lib/environment.mjs'
import { clickText, findByText as findElementByText, installOpenRecorder } from './lib/flows.mjs'

// The engine plays until the test lets it end, so the page can be watched during a game. The
// environment hands this process's variables to the launcher, and the launcher to the engine.
const gameControl = mkdtempSync(join(tmpdir(), 'tilvex-game-'))
const gameOver = join(gameControl, 'game-over')
process.env.TILVEX_FAKE_ENGINE_WAIT_FILE = gameOver
process.env.TILVEX_FAKE_ENGINE_SLEEP = '0'

const ALICE = { email: 'alice@tilvex.test', password: 'alice-pinball', uuid: '1f6e3a52-8c1d-4b6e-9a51-2d1c0f7e4a11' }
const BOB = { email: 'bob@tilvex.test', password: 'bob-pinball', uuid: '7c2b9d80-4e3f-4a7b-8c65-93e0d5f1b822' }
const TABLE_FILE = 'Attack from Mars (Bally 1995).vpx'
const ROM_FILE = 'afm_113b.zip'
const STARTUP = { timeout: 180000 }

let environment
let session
let opened

const nvramFile = () => join(environment.appData, 'framework/VPinMame/nvram/afm_113b.nv')
const copyFile = (user) => `${nvramFile()}.${user.uuid}`
const read = (path) => readFileSync(path, 'utf8')

before(async () => {
  environment = await startEnvironment()
  opened = installOpenRecorder(environment, ['x-scheme-handler/http', 'x-scheme-handler/https', 'inode/directory', 'application/x-ms-dos-executable'])
  session = await environment.launch()
})

after(async () => {
  await environment?.screenshot('table-end')
  await environment?.stop()
  rmSync(gameControl, { recursive: true, force: true })
})

async function texts(css) {
  return Promise.all((await session.findAll(css)).map((element) => element.text()))
}

const findByText = (css, text) => findElementByText(session, css, text)
const click = (css, text) => clickText(session, css, text)

/** The main button and "Update scores", as the page shows them. */
async function tableButtons() {
  return session.execute(`
    const state = (el) => el && { label: el.textContent.trim(), disabled: el.disabled, busy: !!el.querySelector('.va-button__loader') }
    return {
      main: state(document.querySelector('.desktop-table__main-button')),
      update: state(document.querySelector('.desktop-table__update-scores')),
    }`)
}

/** The download dialog once nothing in it moves and its bar's width is the share it tells. */
async function dialogAtRest() {
  return session.execute(`
    const bar = document.querySelector('.download-modal__progress')
    const fill = bar?.querySelector('.va-progress-bar__progress')
    const track = bar?.querySelector('.va-progress-bar__wrapper')
    if (!fill || !track) return false
    const moving = document.getAnimations().some((animation) =>
      animation.playState === 'running' && animation.effect?.target?.closest?.('.download-modal'))
    const share = Number(bar.getAttribute('aria-valuenow')) / 100
    // Layout works in fractions of a pixel.
    return !moving && Math.abs(fill.getBoundingClientRect().width - share * track.getBoundingClientRect().width) < 1`)
}

async function signIn(user) {
  await session.waitForPath('/login', STARTUP)
  const [email, password] = await session.findAll('input')
  await email.type(user.email)
  await password.type(user.password)
  await click('button', 'Login')
  await session.waitForPath('/desktop/home')
}

async function signOut() {
  await (await session.find('.profile-card__header-actions .va-icon')).click()
  await click('.va-modal button', 'OK')
  await session.waitForPath('/login', STARTUP)
}

/** Score uploads made by `user` in this run (the demo data holds an earlier one of Bob's). */
async function uploadsBy(user) {
  return (await environment.control('uploads')).filter((upload) => upload.email === user.email)
}

async function requests(kind) {
  return (await environment.control('requests')).filter((entry) => entry.kind === kind)
}

const presences = () =>
  environment
    .discordFrames()
    .map((frame) => frame.payload?.args?.activity)
    .filter(Boolean)
    .map((activity) => activity.details)

async function analytics(name) {
  return (await environment.control('analytics')).filter((event) => event.type === 'event' && event.name === name)
}

const engineRecords = (event) => environment.engineRuns().filter((record) => record.event === event)

/** Starts a game from the table page and waits until the engine runs. */
async function startGame() {
  rmSync(gameOver, { force: true })
  const started = engineRecords('start').length
  await click('.desktop-table__main-button', 'Play')
  await session.waitFor(async () => engineRecords('start').length > started, { what: 'the engine start' })
}

async function endGame() {
  const ended = engineRecords('end').length
  writeFileSync(gameOver, '')
  await session.waitFor(async () => engineRecords('end').length > ended, { what: 'the engine end' })
  await session.waitFor(async () => !(await tableButtons()).main.disabled, { what: 'the main button back' })
}

test('a table installs from the store with a progress dialog and offers Play without a reload', async () => {
  await signIn(ALICE)
  await click('.va-tab', 'Table Store')
  await click('.pinball-card', 'Attack from Mars')
  await session.waitForPath('/desktop/table/1')
  await findByText('.desktop-table h2', 'Attack from Mars')
  assert.deepEqual(await texts('.desktop-table > a.va-link'), ['Back to store'])
  assert.deepEqual(await tableButtons(), {
    main: { label: 'Install', disabled: false, busy: false },
    update: { label: 'Update scores', disabled: true, busy: false },
  })
  const pageLoads = await session.execute('return performance.getEntriesByType("navigation").length + ":" + performance.timeOrigin')

  // The ROM waits at the service, so the dialog can be seen with the table file done: half the bar.
  await environment.control('hold', { kind: 'cdn.rom' })
  await click('.desktop-table__main-button', 'Install')
  await findByText('.download-modal h1', 'Downloading Attack from Mars...')
  await session.waitFor(async () => (await environment.control('state')).holds['cdn.rom']?.parked > 0, { what: 'the ROM request' })
  const percent = await session.waitFor(async () => {
    const value = await session.execute('return document.querySelector(".download-modal__progress")?.getAttribute("aria-valuenow")')
    return value && value !== '0' ? value : null
  }, { what: 'the progress bar' })
  assert.equal(percent, '50')
  // The dialog is on top of the window, not merely in the page.
  const onTop = await session.execute(`
    const box = document.querySelector('.download-modal h1').getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return box.width > 0 && !!hit && !!hit.closest('.download-modal')`)
  assert.equal(onTop, true)
  assert.deepEqual((await tableButtons()).main, { label: 'Downloading...', disabled: true, busy: true })
  await session.waitFor(dialogAtRest, { what: 'the dialog standing still with the bar at its share' })
  await environment.screenshot('table-downloading')
  await environment.control('release', { kind: 'cdn.rom' })

  await session.waitFor(async () => (await tableButtons()).main?.label === 'Play', { what: '"Play"' })
  assert.deepEqual(await tableButtons(), {
    main: { label: 'Play', disabled: false, busy: false },
    update: { label: 'Update scores', disabled: false, busy: false },
  })
  await session.waitFor(async () => !(await session.execute('return !!document.querySelector(".download-modal h1")')), {
    what: 'the dialog closed',
  })
  assert.equal(
    await session.execute('return performance.getEntriesByType("navigation").length + ":" + performance.timeOrigin'),
    pageLoads,
  )
  assert.ok(existsSync(join(environment.appData, 'framework/tables', TABLE_FILE)))
  assert.ok(existsSync(join(environment.appData, 'framework/VPinMame/roms', ROM_FILE)))
  await session.waitFor(async () => environment.settings()?.tables?.length === 1, { what: 'the saved record' })
  const [record] = environment.settings().tables
  assert.equal(record.id, 1)
  assert.equal(record.name, 'Attack from Mars')
  assert.deepEqual(record.installed, { version: '1.1.0', vpxFile: TABLE_FILE, romFile: ROM_FILE, useLegacy: 0 })
  assert.deepEqual((await analytics('download_table')).map((event) => event.data), [{ table: 'Attack from Mars' }])
})

test('the first play takes the service NVRAM, keeps a copy for the user and uploads the new score', async () => {
  await startGame()
  const [start] = engineRecords('start')
  assert.equal(start.program, 'VPinballX64.exe')
  assert.deepEqual(start.argv, ['-minimized', '-exit', '-play', `tables/${TABLE_FILE}`])
  assert.equal(start.cwd, join(environment.appData, 'framework'))
  assert.equal((await requests('pinball.getPinballNvram')).length, 1)
  assert.equal((await requests('cdn.nvram')).length, 1)
  assert.match(read(nvramFile()), /^TILVEX-NVRAM 1\n/)
  assert.deepEqual((await tableButtons()).main, { label: 'Play', disabled: true, busy: true })
  assert.equal((await tableButtons()).update.disabled, false)
  await session.waitFor(async () => presences().includes('Playing Attack from Mars'), { what: 'the playing presence' })
  assert.equal(existsSync(copyFile(ALICE)), false)

  await endGame()
  await session.waitFor(async () => (await uploadsBy(ALICE)).length === 1, { what: 'the score upload' })
  const [upload] = await uploadsBy(ALICE)
  assert.equal(upload.tableId, 1)
  assert.equal(upload.release, '1.1.0')
  assert.equal(Buffer.from(upload.nvram_base64, 'base64').toString('utf8'), read(nvramFile()))
  const best = engineRecords('end')[0].added
  assert.ok(best, 'the engine added a score')
  // The web view's own locale decides the grouping (none in the C locale of the test run).
  const shown = await session.execute('return new Intl.NumberFormat().format(arguments[0])', best.score)
  await session.waitFor(async () => (await texts('.desktop-table__table tbody tr')).some((row) => row.includes('YOU') && row.includes(shown)), {
    what: `YOU ${shown} in the high scores`,
  })
  assert.equal(read(copyFile(ALICE)), read(nvramFile()))
  await session.waitFor(async () => environment.settings()?.ram_mapping?.[ROM_FILE]?.[ALICE.uuid] === true, { what: 'the mark' })
  await session.waitFor(async () => presences().at(-1) === 'In Main Menu', { what: 'the main menu presence' })
  assert.deepEqual((await analytics('start_play')).map((event) => event.data), [{ table: 'Attack from Mars' }])
  await session.waitFor(async () => (await analytics('stop_play')).length === 1, { what: 'stop_play' })
  assert.deepEqual((await analytics('stop_play'))[0].data, { table: 'Attack from Mars' })
  await environment.screenshot('table-after-game')
})

test('the second play restores the user’s copy and leaves it as it was', async () => {
  const copy = read(copyFile(ALICE))
  // Whatever the engine's file holds now is replaced by the user's copy before the game.
  writeFileSync(nvramFile(), 'TILVEX-NVRAM 1\nrom afm_113b\n')
  const asked = (await requests('pinball.getPinballNvram')).length
  await startGame()
  assert.equal(read(nvramFile()), copy)
  await endGame()
  assert.equal((await requests('pinball.getPinballNvram')).length, asked)
  assert.equal(read(copyFile(ALICE)), copy)
  await session.waitFor(async () => (await uploadsBy(ALICE)).length === 2, { what: 'the second upload' })
})

test('"Update scores" sends the NVRAM again, and the credit opens through the open service', async () => {
  await click('.desktop-table__update-scores', 'Update scores')
  await session.waitFor(async () => (await uploadsBy(ALICE)).length === 3, { what: 'the third upload' })
  await click('.desktop-table__credit a', 'VPW')
  await session.waitFor(async () => opened().length === 1, { what: 'the credit link opened' })
  assert.match(opened()[0], /^https?:\/\//)
  assert.equal(new URL(await session.url()).pathname, '/desktop/table/1')
})

test('a second user on the same machine plays with their own NVRAM and gets their own copy', async () => {
  const aliceCopy = read(copyFile(ALICE))
  await signOut()
  await signIn(BOB)
  await click('.va-tab', 'Solo Play')
  await click('.pinball-card', 'Attack from Mars')
  await findByText('.desktop-table h2', 'Attack from Mars')
  assert.deepEqual(await texts('.desktop-table > a.va-link'), ['Back to tables'])
  await startGame()
  assert.match(read(nvramFile()), /score BOB 9990000000/)
  await endGame()
  await session.waitFor(async () => existsSync(copyFile(BOB)), { what: 'Bob’s copy' })
  assert.match(read(copyFile(BOB)), /score BOB 9990000000/)
  assert.equal(read(copyFile(ALICE)), aliceCopy)
  await session.waitFor(async () => environment.settings()?.ram_mapping?.[ROM_FILE]?.[BOB.uuid] === true, { what: 'Bob’s mark' })
  assert.equal(environment.settings().ram_mapping[ROM_FILE][ALICE.uuid], true)
})

test('the help page shows the service’s questions', async () => {
  await click('.va-tab', 'How-to Play / FAQ')
  await findByText('.desktop-tutorials .va-collapse__header', 'How do I install a table?')
  const headers = await texts('.desktop-tutorials .va-collapse__header__text')
  assert.deepEqual(headers, ['How do I install a table?', 'Where are my scores?', 'Is my data safe?', 'Who makes the tables?'])
  await click('.desktop-tutorials .va-collapse__header', 'How do I install a table?')
  const answer = await session.waitFor(async () => session.execute('return document.querySelector(".va-collapse__body p")?.innerHTML'), {
    what: 'the first answer',
  })
  assert.equal(answer.split('<br>').length, 4)
})

test('the open buttons reach the open service with the three local targets', async () => {
  await click('.va-tab', 'Settings')
  const before = opened().length
  for (const label of ['Open Visual Pinball', 'Open VPinMame Settings', 'Open framework folder']) await click('button', label)
  await session.waitFor(async () => opened().length === before + 3, { what: 'three opens' })
  // The handler is given the file's path (or its file address, by the desktop's choice).
  const asPath = (target) => (target.startsWith('file://') ? fileURLToPath(target) : target)
  const targets = ['framework/VPinballX64.exe', 'framework/VPinMame/Setup64.exe', 'framework'].map((tail) =>
    join(environment.appData, tail),
  )
  assert.deepEqual(opened().slice(before).map(asPath).sort(), targets.sort())
})

test('the reset removes the framework folder and the settings, signs out, and the next start installs the engine again', async () => {
  const engineDownloads = (await requests('cdn.framework')).length
  // The next start-up waits at its engine check, so the state right after the reset can be seen.
  await environment.control('hold', { kind: 'framework.getUpdate' })
  await click('button', 'Reset setup')
  await click('.va-modal button', 'OK')
  await session.waitFor(async () => (await environment.control('state')).holds['framework.getUpdate']?.parked > 0, {
    what: 'the start-up at its engine check',
    ...STARTUP,
  })
  assert.equal(existsSync(join(environment.appData, 'framework')), false)
  const settings = environment.settings()
  assert.ok(settings === null || (settings.tables === undefined && settings.ram_mapping === undefined && settings.fw_version === undefined))
  await environment.control('release', { kind: 'framework.getUpdate' })

  await session.waitForPath('/login', STARTUP)
  assert.ok((await requests('cdn.framework')).length >= engineDownloads + 1)
  assert.ok(existsSync(join(environment.appData, 'framework/VPinballX64.exe')))
  assert.equal(existsSync(join(environment.appData, 'framework/tables', TABLE_FILE)), false)
  assert.equal(existsSync(copyFile(ALICE)), false)
  await session.waitFor(async () => environment.settings()?.fw_version !== undefined, { what: 'the engine version saved again' })
  assert.equal(environment.settings().tables, undefined)
  assert.equal(environment.settings().ram_mapping, undefined)
})
