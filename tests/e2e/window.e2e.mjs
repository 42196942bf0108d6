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

function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { env: environment.env }).toString().trim()
}

// Each test starts a launcher of its own, so that any one of them runs alone.
async function launchAlone() {
  await environment.closeLauncher()
  const session = await environment.launch()
  await session.waitFor(async () => (await session.execute('return document.readyState')) === 'complete', { what: 'page load' })
  return session
}

/** The one window of the launcher, once the one of an earlier test has gone. */
async function launcherWindow(session) {
  return session.waitFor(() => {
    const ids = xdotool('search', '--name', '^Tilvex Pinball$').split('\n').filter(Boolean)
    return ids.length === 1 && ids[0]
  }, { what: 'exactly one launcher window' })
}

function geometry(id) {
  const fields = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')))
  return { x: Number(fields.X), y: Number(fields.Y), width: Number(fields.WIDTH), height: Number(fields.HEIGHT) }
}

/** Presses at `from`, moves the pointer by (dx, dy) until `followed(geometry)` holds, and lets go. */
async function drag(session, id, from, { dx, dy }, followed, what) {
  xdotool('mousemove', from.x, from.y)
  xdotool('mousedown', 1)
  try {
    // The window manager takes the drag over once it has the request: keep the pointer moving until it follows.
    let step = 0
    await session.waitFor(() => {
      step += 1
      xdotool('mousemove', from.x + dx + (step % 2), from.y + dy)
      return followed(geometry(id))
    }, { what })
  } finally {
    xdotool('mouseup', 1)
  }
}

test('the launcher opens one undecorated 1366 × 768 window titled Tilvex Pinball showing the embedded page', async () => {
  const session = await launchAlone()
  const url = new URL(await session.url())
  assert.equal(url.protocol, 'tilvex:')
  assert.equal(await session.execute('return !!document.querySelector("#app")'), true)
  assert.equal(await session.execute('return window.__TILVEX_HOST__.label'), 'main')

  const id = await launcherWindow(session)
  const { width, height } = geometry(id)
  assert.deepEqual({ width, height }, { width: 1366, height: 768 })
  // No system frame: the window asks the window manager for no decorations.
  const hints = xprop(['-id', id, '_MOTIF_WM_HINTS'])
  assert.match(hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/)
  await environment.screenshot('window-open')
})

test('the page reaches the launcher through the bridge and unknown commands are refused', async () => {
  const session = await launchAlone()
  const unknown = await session.invoke('Run_vpx', {})
  assert.deepEqual(unknown, { ok: false, error: 'Command Run_vpx not found' })
  const refused = await session.invoke('plugin:window|toggle_maximize', { label: 'main' })
  assert.deepEqual(refused, { ok: false, error: 'Command plugin:window|toggle_maximize not allowed by ACL' })
})

test('a call that does not come from the bridge of the launcher\'s own page is refused before it runs', async () => {
  const session = await launchAlone()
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

test('a corner of the undecorated window can be dragged to make it larger', async () => {
  const session = await launchAlone()
  const id = await launcherWindow(session)
  const before = geometry(id)
  const corner = { x: before.x + before.width - 3, y: before.y + before.height - 3 }
  await drag(session, id, corner, { dx: 200, dy: 120 },
    (now) => now.width >= before.width + 150 && now.height >= before.height + 80, 'the window to follow the dragged corner')
  const after = geometry(id)
  assert.deepEqual({ x: after.x, y: after.y }, { x: before.x, y: before.y }, 'the opposite corner stays where it was')
  const size = await session.invoke('plugin:window|outer_size', { label: 'main' })
  assert.equal(size.ok, true)
  assert.ok(size.value.width >= before.width + 150, `the host sees the new width: ${JSON.stringify(size.value)}`)
  await environment.screenshot('window-resized')
})

// The eight borders: where each is pressed (2 px inside the window) and which sides follow.
const edges = [
  { name: 'north', at: { x: 'middle', y: 'top' }, moves: ['top'] },
  { name: 'south', at: { x: 'middle', y: 'bottom' }, moves: ['bottom'] },
  { name: 'west', at: { x: 'left', y: 'middle' }, moves: ['left'] },
  { name: 'east', at: { x: 'right', y: 'middle' }, moves: ['right'] },
  { name: 'north-west corner', at: { x: 'left', y: 'top' }, moves: ['top', 'left'] },
  { name: 'north-east corner', at: { x: 'right', y: 'top' }, moves: ['top', 'right'] },
  { name: 'south-west corner', at: { x: 'left', y: 'bottom' }, moves: ['bottom', 'left'] },
  { name: 'south-east corner', at: { x: 'right', y: 'bottom' }, moves: ['bottom', 'right'] },
]

function sides({ x, y, width, height }) {
  return { left: x, top: y, right: x + width, bottom: y + height }
}

function edgePoint(g, at) {
  const x = { left: g.x + 2, middle: g.x + Math.floor(g.width / 2), right: g.x + g.width - 3 }[at.x]
  const y = { top: g.y + 2, middle: g.y + Math.floor(g.height / 2), bottom: g.y + g.height - 3 }[at.y]
  return { x, y }
}

// Inward, so that no side runs into the screen's edge.
const inward = { top: { dy: 60 }, bottom: { dy: -60 }, left: { dx: 60 }, right: { dx: -60 } }

/** Drags `edge` of the window inward and checks that exactly its sides followed the pointer. */
async function dragInward(session, id, edge) {
  const before = geometry(id)
  const from = edgePoint(before, edge.at)
  const dx = edge.moves.reduce((sum, side) => sum + (inward[side].dx ?? 0), 0)
  const dy = edge.moves.reduce((sum, side) => sum + (inward[side].dy ?? 0), 0)
  const wanted = sides(before)
  for (const side of edge.moves) wanted[side] += inward[side].dx ?? inward[side].dy
  const near = (now) => Object.keys(wanted).every((side) => Math.abs(now[side] - wanted[side]) <= 2)
  await drag(session, id, from, { dx, dy }, (now) => near(sides(now)), `the window to follow its ${edge.name}`)
  const after = sides(geometry(id))
  const still = Object.keys(wanted).filter((side) => !edge.moves.includes(side))
  assert.deepEqual(Object.fromEntries(still.map((side) => [side, after[side]])),
    Object.fromEntries(still.map((side) => [side, sides(before)[side]])), `the ${edge.name} moves no other side`)
}

test('each edge and corner of the window resizes it from its own sides', async () => {
  const session = await launchAlone()
  const id = await launcherWindow(session)
  for (const edge of edges) await dragInward(session, id, edge)
  await environment.screenshot('window-resized-from-every-edge')
})

test('a maximized window has no resize borders; restored, it has them again', async () => {
  const session = await launchAlone()
  const id = await launcherWindow(session)
  const restored = geometry(id)
  assert.deepEqual(await session.invoke('plugin:window|maximize', { label: 'main' }), { ok: true, value: null })
  await session.waitFor(async () => (await session.invoke('plugin:window|is_maximized', { label: 'main' })).value === true &&
    geometry(id).width > restored.width, { what: 'the window to be maximized' })
  const maximized = geometry(id)

  // A pad over the whole page takes every press the page gets, so that none reaches the title bar's buttons.
  await session.execute(`
    const pad = document.createElement('div')
    pad.style.cssText = 'position:fixed;inset:0;z-index:2147483647'
    window.__padPresses = []
    pad.addEventListener('mousedown', (event) => { window.__padPresses.push([event.clientX, event.clientY]) })
    document.body.append(pad)`)
  for (const edge of edges) {
    const point = edgePoint(maximized, edge.at)
    xdotool('mousemove', point.x, point.y)
    xdotool('mousedown', 1)
    xdotool('mouseup', 1)
    await session.waitFor(async () => (await session.execute('return window.__padPresses'))
      .some(([x, y]) => x === point.x - maximized.x && y === point.y - maximized.y),
    { timeout: 15000, what: `the press on the ${edge.name} to reach the page` })
  }
  assert.deepEqual(geometry(id), maximized, 'no press resized the maximized window')
  assert.equal((await session.invoke('plugin:window|is_maximized', { label: 'main' })).value, true)

  assert.deepEqual(await session.invoke('plugin:window|unmaximize', { label: 'main' }), { ok: true, value: null })
  await session.waitFor(async () => (await session.invoke('plugin:window|is_maximized', { label: 'main' })).value === false &&
    geometry(id).width === restored.width, { what: 'the window to be restored' })
  await dragInward(session, id, edges.at(-1))
})
