// The page shell in the launcher: its fonts and icons load from the embedded assets, and the
// offline worker's registration finds no service-worker support on the local origin.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startEnvironment } from './lib/environment.mjs'
import { currentPath, decodedImages, ensureSignedIn, waitForStartupEnd } from './lib/flows.mjs'

let environment
let session

before(async () => {
  environment = await startEnvironment({ discord: false })
  await environment.control('reset', {})
  session = await environment.launch()
  await waitForStartupEnd(session)
})
after(async () => {
  await environment?.stop()
})

test('the text font and the icon font come from the embedded assets', async () => {
  await ensureSignedIn(session)
  const fonts = await session.executeAsync(
    `const done = arguments[0];
     document.fonts.ready.then(() => done({
       text: document.fonts.check('16px "Source Sans Pro"'),
       icons: document.fonts.check('24px "Material Icons"'),
       loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
       body: getComputedStyle(document.body).fontFamily,
     }))`,
  )
  assert.ok(fonts.loaded.includes('Source Sans Pro'), JSON.stringify(fonts))
  assert.ok(fonts.loaded.includes('Material Icons'), JSON.stringify(fonts))
  assert.match(fonts.body, /Source Sans Pro/)
  // The picture waits for the home view itself, not only for its route.
  await session.waitFor(async () => (await session.findAll('.desktop-home')).length > 0, { what: 'the home view' })
  await decodedImages(session, '.desktop-home')
  await environment.screenshot('look-home')
})

test('opening the store starts the worker registration, which does nothing here', async () => {
  await ensureSignedIn(session)
  const errors = []
  // Watches the page's registration to its end: once it has settled, anything it could have
  // caused (a rejection left unhandled, a worker taking over) has been queued.
  await session.execute(`
    window.__lookErrors = []
    window.addEventListener('unhandledrejection', (e) => window.__lookErrors.push(String(e.reason)))
    const sw = navigator.serviceWorker
    window.__registration = sw ? 'not asked' : 'unsupported'
    if (sw) {
      const register = sw.register.bind(sw)
      sw.register = (...args) => {
        window.__registration = 'asked'
        const asked = register(...args)
        asked.then(() => { window.__registration = 'registered' }, (error) => { window.__registration = 'refused: ' + error })
        return asked
      }
    }`)
  await (await session.waitForText('.va-tab', 'Table Store')).click()
  await session.waitForPath('/desktop/store')
  const registration = await session.waitFor(async () => {
    const outcome = await session.execute('return window.__registration')
    return !['not asked', 'asked'].includes(outcome) && outcome
  }, { what: 'the end of the worker registration' })
  assert.notEqual(registration, 'registered')
  // One more turn of the page's event loop delivers an unhandled rejection, if there was one.
  await session.executeAsync('setTimeout(arguments[0], 0)')
  const state = await session.executeAsync(
    `const done = arguments[0];
     const sw = navigator.serviceWorker;
     (sw ? sw.getRegistrations() : Promise.resolve([])).then(
       (list) => done({ supported: !!sw, registrations: list.length, controller: !!(sw && sw.controller), errors: window.__lookErrors }),
       (error) => done({ supported: !!sw, registrations: 0, controller: false, failed: String(error), errors: window.__lookErrors }))`,
  )
  assert.equal(state.registrations, 0, JSON.stringify(state))
  assert.equal(state.controller, false)
  assert.deepEqual(state.errors, errors)
  assert.equal(await currentPath(session), '/desktop/store')
  await session.waitFor(async () => (await session.findAll('.desktop-store-view .pinball-card')).length > 0, { what: 'the store cards' })
  await decodedImages(session, '.desktop-store-view')
  await environment.screenshot('look-store')
})
