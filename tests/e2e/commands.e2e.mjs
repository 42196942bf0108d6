// The six commands through the bridge of the real launcher, with the files they touch.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { buildSetting, startEnvironment } from './lib/environment.mjs'

let environment
let session

before(async () => {
  environment = await startEnvironment()
  session = await environment.launch()
  // Let the start-up (which installs the engine through call_vp_setup_update) finish first.
  await session.waitFor(async () => new URL(await session.url()).pathname === '/login', { timeout: 120000, what: 'sign-in page' })
})
after(async () => {
  await environment?.screenshot('commands')
  await environment?.stop()
})

const framework = () => join(environment.appData, 'framework')

test('Discord gets one handshake at start and the presence through update_discord_presence', async () => {
  const frames = environment.discordFrames()
  assert.equal(frames.filter((frame) => frame.opcode === 0).length, 1)
  assert.equal(frames[0].opcode, 0)
  assert.deepEqual(frames[0].payload, { client_id: buildSetting('TILVEX_DISCORD_APP_ID'), v: 1 })
  assert.ok(frames.some((f) => f.opcode === 1 && f.payload.args.activity.details === 'In Main Menu'))

  const reply = await session.invoke('update_discord_presence', { details: 'Playing Test', stateText: 'now', image: 'tbl' })
  assert.deepEqual(reply, { ok: true, value: null })
  await session.waitFor(async () => environment.discordFrames().some((f) => f.payload?.args?.activity?.details === 'Playing Test'), { what: 'the presence frame' })
  const frame = environment.discordFrames().find((f) => f.payload?.args?.activity?.details === 'Playing Test')
  assert.deepEqual(Object.keys(frame.payload.args.activity), ['assets', 'details', 'state', 'timestamps'])
  assert.equal(frame.payload.args.activity.assets.large_image, 'tbl')
  assert.equal(frame.payload.cmd, 'SET_ACTIVITY')
})

test('the start-up installed the engine through call_vp_setup_update and removed the leftovers', () => {
  for (const file of ['VPinballX64.exe', 'VPinballX.exe', 'VPinMame/Setup64.exe', 'patches.log'])
    assert.ok(existsSync(join(framework(), file)), file)
  assert.equal(existsSync(join(environment.appData, 'patch.bat')), false)
  assert.equal(existsSync(join(environment.appData, 'patch')), false)
  assert.equal(existsSync(join(environment.env.TMPDIR, 'update.tfwu')), false)
})

test('call_vp_setup_update applies an archive and takes at least ten seconds', async () => {
  const updates = await (await fetch('http://127.0.0.1:8787/api/v1/framework/update/0')).json()
  const download = await (await fetch(`http://127.0.0.1:8787/api/v1/framework/download/${updates.at(-1).uuid}`)).json()
  const url = download.link
  const archive = Buffer.from(await (await fetch(url)).arrayBuffer())
  const updateFile = join(environment.env.TMPDIR, 'update.tfwu')
  writeFileSync(updateFile, archive)
  // The monotonic clock: a step of the wall clock during the call cannot shorten or stretch it.
  const started = performance.now()
  const reply = await session.invoke('call_vp_setup_update', { updateFile, fwDir: '/ignored' })
  assert.deepEqual(reply, { ok: true, value: null })
  assert.ok(performance.now() - started >= 10000)
  assert.equal(existsSync(updateFile), false)

  const missing = await session.invoke('call_vp_setup_update', { updateFile })
  assert.deepEqual(missing, { ok: false, error: 'Error reading update file' })
})

test('call_vp_install_table, run_vpx and get_rom_file work on the framework folder', async () => {
  writeFileSync(join(environment.env.TMPDIR, 'test.vpx'), 'TILVEX-FAKE-VPX 1\nname=Test\nrom=testrom\n')
  writeFileSync(join(environment.env.TMPDIR, 'testrom.zip'), 'rom bytes')
  assert.deepEqual(await session.invoke('call_vp_install_table', { tableFile: 'test.vpx', romFile: 'testrom.zip' }), { ok: true, value: null })
  assert.ok(existsSync(join(framework(), 'tables/test.vpx')))
  assert.equal(readFileSync(join(framework(), 'VPinMame/roms/testrom.zip'), 'utf8'), 'rom bytes')

  // The file the traversal names exists, so only the refusal keeps it out of the framework folder.
  writeFileSync(join(environment.env.TMPDIR, '../evil.vpx'), 'TILVEX-FAKE-VPX 1\nname=Evil\n')
  const before = readdirSync(framework(), { recursive: true }).sort()
  const refused = await session.invoke('call_vp_install_table', { tableFile: '../evil.vpx', romFile: 'testrom.zip' })
  assert.deepEqual(refused, { ok: false, error: 'Refused table file name "../evil.vpx": not a plain file name' })
  assert.deepEqual(readdirSync(framework(), { recursive: true }).sort(), before)
  assert.equal(existsSync(join(framework(), 'evil.vpx')), false)

  mkdirSync(join(framework(), 'VPinMame/nvram'), { recursive: true })
  writeFileSync(join(framework(), 'VPinMame/nvram/testrom.nv'), 'TILVEX-NVRAM 1\nrom testrom\n')
  assert.deepEqual(await session.invoke('run_vpx', { tableName: 'test.vpx', useLegacy: false }), { ok: true, value: null })
  const runs = environment.engineRuns().filter((run) => run.event === 'start')
  const last = runs.at(-1)
  assert.deepEqual(last.argv.slice(-4), ['-minimized', '-exit', '-play', 'tables/test.vpx'])
  assert.equal(last.cwd, framework())

  const nvram = readFileSync(join(framework(), 'VPinMame/nvram/testrom.nv'))
  const bytes = await session.invoke('get_rom_file', { romFile: 'testrom.zip' })
  assert.deepEqual(bytes, { ok: true, value: [...nvram] })
  assert.deepEqual(await session.invoke('get_rom_file', { romFile: 'absent.zip' }), { ok: true, value: [] })
})

test('reset_setup removes the framework folder and the settings file', async () => {
  writeFileSync(join(environment.appData, 'settings.store'), '{}')
  assert.deepEqual(await session.invoke('reset_setup', {}), { ok: true, value: null })
  assert.equal(existsSync(framework()), false)
  assert.equal(existsSync(join(environment.appData, 'settings.store')), false)
})
