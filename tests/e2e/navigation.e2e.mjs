import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startEnvironment } from './lib/environment.mjs'
import { installOpenRecorder } from './lib/flows.mjs'

// The frameless window must stay on the interface: whatever a page tries, the view keeps the
// local origin, and only a web link the user follows leaves, for the desktop's browser.
let environment
let opened

before(async () => {
  environment = await startEnvironment()
  opened = installOpenRecorder(environment, ['x-scheme-handler/http', 'x-scheme-handler/https'])
})
after(async () => {
  await environment?.screenshot('navigation')
  await environment?.stop()
})

async function launchAlone() {
  await environment.closeLauncher()
  const session = await environment.launch()
  await session.waitFor(async () => (await session.execute('return document.readyState')) === 'complete', { what: 'page load' })
  // The host logs each navigation it refuses, and every log record also reaches the page.
  await session.execute(
    `window.__hostLog = []
     window.__TILVEX_HOST__.listen('log://log', (record) => window.__hostLog.push(record.message))`,
  )
  return session
}

async function waitForRefusal(session, target) {
  await session.waitFor(async () => {
    const lines = await session.execute('return window.__hostLog')
    return lines.some((line) => line.endsWith(`refused to navigate the window to ${target}`))
  }, { what: `the refusal of ${target}` })
}

async function assertStillOnTheInterface(session) {
  assert.equal(new URL(await session.url()).protocol, 'tilvex:')
  assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: true, value: '1.0.7' })
}

test('scripts, new windows and forms cannot take the window away from the local origin', async () => {
  const session = await launchAlone()

  await session.execute(`location.href = 'http://127.0.0.1:8787/'`)
  await waitForRefusal(session, 'http://127.0.0.1:8787/')
  await assertStillOnTheInterface(session)

  assert.equal(await session.execute(`return window.open('http://127.0.0.1:8787/', '_blank') === null`), true)
  await assertStillOnTheInterface(session)

  await session.execute(
    `const form = document.createElement('form')
     form.method = 'POST'
     form.action = 'tilvex-ipc://localhost/plugin%3Astore%7Cset'
     const field = document.createElement('input')
     field.name = 'key'
     field.value = 'x'
     form.append(field)
     document.body.append(form)
     form.submit()`,
  )
  await waitForRefusal(session, 'tilvex-ipc://localhost/plugin%3Astore%7Cset')
  await assertStillOnTheInterface(session)
  await environment.screenshot('navigation-refused')
})

test('a web link the user follows opens in the desktop browser, not in the window', async () => {
  const session = await launchAlone()
  // A script's navigation first: it is refused and must not reach the browser either.
  await session.execute(`location.href = 'https://example.com/from-a-script'`)
  await waitForRefusal(session, 'https://example.com/from-a-script')
  await session.execute(
    `const link = document.createElement('a')
     link.id = 'credit-link'
     link.href = 'https://example.com/credits'
     link.textContent = 'Table credits'
     link.style.cssText = 'position:fixed;top:120px;left:120px;z-index:99999;font-size:24px;background:white'
     document.body.append(link)`,
  )
  await (await session.find('#credit-link')).click()
  await session.waitFor(() => opened().length > 0, { what: 'the open recorder' })
  assert.deepEqual(opened(), ['https://example.com/credits'])
  await assertStillOnTheInterface(session)
})

test('a bridge message nested 100,000 levels deep is refused and the launcher keeps answering', async () => {
  const session = await launchAlone()
  const deep = `'['.repeat(100000) + ']'.repeat(100000)`
  const viaMessage = await session.executeAsync(
    `const done = arguments[0]
     const text = '{"cmd":"plugin:store|get","args":{"key":' + ${deep} + '}}'
     window.webkit.messageHandlers.tilvexInvoke.postMessage(text).then(done, (error) => done({ rejected: String(error) }))`,
  )
  assert.deepEqual(viaMessage, { ok: false, error: 'the call message is refused: JSON nested deeper than 512 levels' })
  const viaScheme = await session.executeAsync(
    `const done = arguments[0]
     fetch('tilvex-ipc://localhost/plugin%3Astore%7Cget', { method: 'POST', body: ${deep},
       headers: { 'Content-Type': 'application/json' } })
       .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }))`,
  )
  assert.deepEqual(viaScheme, {
    status: 400,
    text: 'the arguments of plugin:store|get are refused: JSON nested deeper than 512 levels',
  })
  await assertStillOnTheInterface(session)
})
