import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { startEnvironment } from './lib/environment.mjs'

let environment

before(async () => {
  environment = await startEnvironment()
})
after(async () => {
  await environment?.screenshot('window')
  await environment?.stop()
})

function xprop(args) {
  return execFileSync('xprop', args, { env: environment.env }).toString()
}

test('the launcher opens one undecorated 1366 × 768 window titled Tilvex Pinball showing the embedded page', async () => {
  const session = await environment.launch()
  await session.waitFor(async () => (await session.execute('return document.readyState')) === 'complete', { what: 'page load' })
  const url = new URL(await session.url())
  assert.equal(url.protocol, 'tilvex:')
  assert.equal(await session.execute('return !!document.querySelector("#app")'), true)
  assert.equal(await session.execute('return window.__TILVEX_HOST__.label'), 'main')

  const ids = execFileSync('xdotool', ['search', '--name', '^Tilvex Pinball$'], { env: environment.env }).toString().trim().split('\n')
  assert.equal(ids.length, 1)
  const geometry = execFileSync('xdotool', ['getwindowgeometry', ids[0]], { env: environment.env }).toString()
  assert.match(geometry, /Geometry: 1366x768/)
  // No system frame: the window asks the window manager for no decorations.
  const hints = xprop(['-id', ids[0], '_MOTIF_WM_HINTS'])
  assert.match(hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/)
  await environment.screenshot('window-open')
})

test('the page reaches the launcher through the bridge and unknown commands are refused', async () => {
  const session = environment.session
  const unknown = await session.invoke('Run_vpx', {})
  assert.deepEqual(unknown, { ok: false, error: 'Command Run_vpx not found' })
  const refused = await session.invoke('plugin:window|toggle_maximize', { label: 'main' })
  assert.deepEqual(refused, { ok: false, error: 'Command plugin:window|toggle_maximize not allowed by ACL' })
})

test('a call that does not come from the bridge of the launcher\'s own page is refused before it runs', async () => {
  const session = environment.session
  // A script message without the bridge's key, as a foreign frame could send it.
  const forged = await session.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.tilvexInvoke
       .postMessage(JSON.stringify({ cmd: 'get_rom_file', args: { romFile: 'x.zip' } }))
       .then(done, (error) => done({ rejected: String(error) }))`,
  )
  assert.deepEqual(forged, { ok: false, error: 'Command get_rom_file not allowed by ACL' })
  // The scheme road answers the same command when the page itself asks through it (raw body path).
  const viaScheme = await session.executeAsync(
    `const done = arguments[0];
     fetch('tilvex-ipc://localhost/get_rom_file', { method: 'POST', body: '{"romFile":"x.zip"}',
       headers: { 'Content-Type': 'application/json' } })
       .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }))`,
  )
  assert.deepEqual(viaScheme, { status: 200, text: '[]' })
})
