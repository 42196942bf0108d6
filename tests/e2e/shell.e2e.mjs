// The signed-in shell in the real launcher: tabs, sidebar, news, table store, installed tables,
// kept views, the way out through a news link and the sign-out.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startEnvironment } from './lib/environment.mjs'
import { currentPath, decodedImages, demoUsers, installOpenRecorder, signIn, waitForStartupEnd } from './lib/flows.mjs'

// The first news item is dated 23:30 UTC; in Tokyo that instant is already the next day. The
// environment hands this process's variables to the launcher and its web view.
process.env.TZ = 'Asia/Tokyo'

const SERVICE = 'http://127.0.0.1:8787'
const STARTUP = 180000

let environment
let session
let opened

before(async () => {
  environment = await startEnvironment()
  await environment.control('reset', {})
  opened = installOpenRecorder(environment, ['x-scheme-handler/http', 'x-scheme-handler/https'])
  await seedInstalledTable()
  session = await environment.launch()
  assert.equal(await waitForStartupEnd(session, STARTUP), '/login')
  await signIn(session, demoUsers.alice)
})

after(async () => {
  await environment?.screenshot('shell-end')
  await environment?.stop()
})


/** One installed table in the settings file, as an earlier run would have left it. */
async function seedInstalledTable() {
  const table = await (await fetch(`${SERVICE}/api/v1/pinball/1`)).json()
  const record = {
    ...table,
    installed: { version: '1.1.0', vpxFile: 'Attack from Mars (Bally 1995).vpx', romFile: 'afm_113b.zip', useLegacy: 0 },
  }
  mkdirSync(environment.appData, { recursive: true })
  writeFileSync(join(environment.appData, 'settings.store'), JSON.stringify({ tables: [record] }, null, 2))
}

/** The elements' own text, before styles such as the card titles' capitals apply. */
async function contents(css) {
  return session.execute('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim())', css)
}

async function chooseTab(label, shownCss) {
  await (await session.waitForText('.va-tab', label)).click()
  await session.waitFor(async () => {
    const [view] = await session.findAll(shownCss)
    return view && (await view.displayed())
  }, { what: `the view of "${label}"` })
}

async function lastSeq() {
  const entries = await environment.control('requests')
  return entries.reduce((highest, entry) => Math.max(highest, entry.seq), 0)
}

/** The Secret Service items of the launcher's session token, asked of the service itself. */
function tokenItems() {
  const reply = execFileSync(
    'gdbus',
    [
      'call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
      '--method', 'org.freedesktop.Secret.Service.SearchItems', "{'application': 'net.tilvex.client', 'name': 'session-token'}",
    ],
    { env: environment.env },
  ).toString()
  return reply.match(/\/org\/freedesktop\/secrets\/collection\/[^'\s,\]]+/g) ?? []
}

test('after sign-in the shell shows the five tabs, the user name, both badges and tells the tracker', async () => {
  assert.deepEqual(await contents('.desktop .va-tab'), ['Home', 'Table Store', 'Solo Play', 'Settings', 'How-to Play / FAQ'])
  assert.deepEqual(await contents('.va-tab[aria-selected=true]'), ['Home'])
  assert.equal((await (await session.find('.desktop__sidebar .profile-card__header-username')).text()).trim(), 'alice')
  assert.equal(await (await session.find('.profile-card__header-actions button')).attribute('title'), 'Logout')
  assert.deepEqual(await contents('.desktop__sidebar .va-collapse__header__text'), ['Friends (0)'])
  // The start-up applied both engine updates of the stand-in, so the stored version is 2.
  await session.waitFor(async () => (await contents('.desktop-version .va-badge'))[1] === 'Framework: 2', { what: 'the framework badge' })
  assert.deepEqual(await contents('.desktop-version .va-badge'), ['Launcher: 1.0.7', 'Framework: 2'])
  const identified = await session.waitFor(async () => {
    const events = (await environment.control('analytics')).filter((event) => event.type === 'identify')
    return events.length > 0 && events
  }, { what: 'the identify call' })
  assert.equal(identified.length, 1)
  assert.equal(identified[0].data.email, demoUsers.alice.email)
})

test('the home view shows the news with the local date and without the stripped markup', async () => {
  await session.waitFor(async () => (await contents('.desktop-home__title')).length === 3, { what: 'the news cards' })
  const news = await (await fetch(`${SERVICE}/api/v1/news`)).json()
  assert.deepEqual(
    (await contents('.desktop-home__news .new .desktop-home__title')).map((title) => title.split(' - ')[0]),
    news.map((item) => item.title),
  )
  // 2024-05-01T23:30Z is 2 May in Tokyo, written in the web view's own short form of that day.
  const [tokyoDay, utcDay] = await session.execute(
    'return [new Date(2024, 4, 2).toLocaleDateString(), new Date(2024, 4, 1).toLocaleDateString()]',
  )
  const [firstTitle] = await contents('.desktop-home__title')
  assert.equal(firstTitle, `Welcome to Tilvex Pinball - ${tokyoDay}`)
  assert.notEqual(tokyoDay, utcDay)

  const markup = (
    await session.execute('return [...document.querySelectorAll(".desktop-home__content")].map((el) => el.innerHTML)')
  ).join('\n')
  for (const stripped of ['<script', 'onclick', 'onerror', '<style', '<iframe', 'javascript:'])
    assert.ok(!markup.includes(stripped), `${stripped} was not stripped`)
  const text = (await contents('.desktop-home__content')).join('\n')
  for (const kept of ['Welcome!', 'Storm the castle!', 'Play now', 'Sunday', 'Status: planned']) assert.ok(text.includes(kept), kept)
  const ran = await session.execute(
    'return [window.__tilvexNewsScriptRan, window.__tilvexNewsClickRan, window.__tilvexNewsErrorRan, window.__tilvexNewsLinkRan]',
  )
  assert.deepEqual(ran, [null, null, null, null])
  assert.equal(await session.execute('return getComputedStyle(document.body).display'), 'block')
  await decodedImages(session, '.desktop-home')
  await environment.screenshot('shell-home')

  // The frame never scrolls: news below the window are reached by scrolling the content area.
  const reach = await session.execute(`
    const area = document.querySelector('.desktop__content')
    const last = [...document.querySelectorAll('.desktop-home__news .new')].at(-1)
    last.scrollIntoView({ block: 'end' })
    const rect = last.getBoundingClientRect()
    const reached = {
      area: area.scrollTop > 0,
      frame: document.querySelector('.app').scrollTop + document.scrollingElement.scrollTop,
      // Layout works in fractions of a pixel.
      visible: rect.top >= 0 && rect.bottom <= innerHeight + 1,
    }
    area.scrollTop = 0
    return reached`)
  assert.deepEqual(reach, { area: true, frame: 0, visible: true })
})

test('a news link opens through the open service and the window stays on the launcher', async () => {
  const before = new URL(await session.url())
  const link = await session.waitForText('.desktop-home__content a', 'player guide')
  assert.equal(await link.attribute('target'), '_blank')
  assert.equal(await link.attribute('rel'), 'noopener noreferrer')
  await link.click()
  await session.waitFor(async () => opened().includes('https://example.com/guide'), { what: 'the open recorder' })
  assert.deepEqual(opened(), ['https://example.com/guide'])
  const after = new URL(await session.url())
  assert.equal(after.href, before.href)
  assert.equal(after.protocol, 'tilvex:')
  assert.equal((await session.command('GET', '/window/handles')).length, 1)
  // The link without an allowed address is plain text: clicking it goes nowhere.
  await (await session.waitForText('.desktop-home__content a', 'Play now')).click()
  assert.equal(await session.url(), before.href)
  assert.equal(await session.execute('return window.__tilvexNewsLinkRan'), null)
})

test('the store lists the stand-in\'s tables in five columns at 1366 px', async () => {
  await chooseTab('Table Store', '.desktop-store-view')
  const tables = await (await fetch(`${SERVICE}/api/v1/pinball`)).json()
  await session.waitFor(async () => (await session.findAll('.desktop-store-view .pinball-card')).length === tables.length, {
    what: 'the store cards',
  })
  assert.deepEqual(await contents('.desktop-store-view h1'), ['Store'])
  assert.deepEqual(await contents('.desktop-store-view .pinball-card__title'), tables.map((table) => table.name))
  assert.deepEqual(
    await contents('.desktop-store-view .pinball-card .va-card__content'),
    tables.map((table) => `${table.brand?.name ?? ''} - ${table.year}`.trim()),
  )
  const layout = await session.execute(`
    const grid = document.querySelector('.desktop-store-view .pinball-grid')
    return { width: window.innerWidth, columns: getComputedStyle(grid).gridTemplateColumns.split(' ').length }`)
  assert.deepEqual(layout, { width: 1366, columns: 5 })
  // The grid scrolls inside itself; the content area around it has nothing to scroll.
  const area = await session.execute(
    'const area = document.querySelector(".desktop__content"); return area.scrollHeight - area.clientHeight',
  )
  assert.ok(area <= 0, `the store overflows the content area by ${area}px`)
  const flyers = await session.execute(`
    return [...document.querySelectorAll('.desktop-store-view .pinball-card__image')].map((img) => ({ src: img.src, loaded: img.complete && img.naturalWidth > 0 }))`)
  assert.deepEqual(flyers, tables.map((table) => ({ src: `${SERVICE}/cdn/pinball/${table.id}/flyer.webp`, loaded: true })))
  await decodedImages(session, '.desktop-store-view')
  await environment.screenshot('shell-store')
})

test('the play view lists the installed tables', async () => {
  await chooseTab('Solo Play', '.desktop-play-view')
  assert.deepEqual(await contents('.desktop-play-view h1'), ['Play'])
  assert.deepEqual(await contents('.desktop-play-view .pinball-card__title'), ['Attack from Mars'])
  assert.deepEqual(await contents('.desktop-play-view .pinball-card .va-card__content'), ['Bally - 1995'])
  const hrefs = await session.execute(
    'return [...document.querySelectorAll(".desktop-play-view .pinball-card")].map((card) => card.getAttribute("href"))',
  )
  assert.deepEqual(hrefs, ['/desktop/table/1?from=play'])
  await decodedImages(session, '.desktop-play-view')
  await environment.screenshot('shell-play')
})

test('switching tabs makes no new request: every view is kept as it was', async () => {
  // Each view first shown once and filled, images and all: what it fetched then is not counted.
  for (const [label, css, filled] of [
    ['Home', '.desktop-home', '.desktop-home__news .new'],
    ['Table Store', '.desktop-store-view', '.desktop-store-view .pinball-card'],
    ['Solo Play', '.desktop-play-view', '.desktop-play-view .pinball-card'],
  ]) {
    await chooseTab(label, css)
    await session.waitFor(async () => (await session.findAll(filled)).length > 0, { what: `the content of "${label}"` })
    await decodedImages(session, css)
  }
  const since = await lastSeq()
  for (const [label, css] of [
    ['Home', '.desktop-home'],
    ['Table Store', '.desktop-store-view'],
    ['Solo Play', '.desktop-play-view'],
    ['Home', '.desktop-home'],
    ['Table Store', '.desktop-store-view'],
  ]) await chooseTab(label, css)
  // A view that reloaded asked as it was shown, before this marker that the page sends last.
  const marker = `/__marker/tabs-${since}`
  await session.execute('fetch(arguments[0], { mode: "no-cors" }).catch(() => {})', `${SERVICE}${marker}`)
  const made = await session.waitFor(async () => {
    const entries = await environment.control(`requests?since=${since}`)
    return entries.some((entry) => entry.path === marker) && entries
  }, { what: 'the marker request' })
  // The views ask only the API and the files under /cdn; the tracker's own script is served
  // "no-cache" and the web view may check it again by itself, which is not a view's doing.
  const byViews = made.filter((entry) => !entry.kind.startsWith('analytics.') && entry.path !== marker)
  assert.deepEqual(byViews.map((entry) => `${entry.method} ${entry.path}`), [])
  assert.equal((await session.findAll('.desktop-store-view .pinball-card')).length, 4)
})

test('a store card opens the table page with from=store', async () => {
  await chooseTab('Table Store', '.desktop-store-view')
  const cards = await session.findAll('.desktop-store-view .pinball-card')
  const names = await contents('.desktop-store-view .pinball-card__title')
  await cards[names.indexOf('Medieval Madness')].click()
  await session.waitForPath('/desktop/table/2')
  assert.equal(new URL(await session.url()).search, '?from=store')
  // The mark stays where the tab bar put it.
  assert.deepEqual(await contents('.va-tab[aria-selected=true]'), ['Table Store'])
})

/** The dialog once its opening transition has ended: a click during it may miss the moving button. */
async function openedDialog() {
  return session.waitFor(async () => {
    const [dialog] = await session.findAll('.va-modal')
    if (!dialog || !(await dialog.text()).includes('Are you sure you want to logout?')) return null
    const still = await session.execute(
      "return document.getAnimations().every((animation) => !animation.effect?.target?.closest?.('.va-modal') || animation.playState !== 'running')",
    )
    return still && dialog
  }, { what: 'the logout dialog, shown and standing still' })
}

test('logout asks first: Cancel keeps the session, OK ends on the sign-in page with the token gone', async () => {
  assert.ok(tokenItems().length > 0, 'the session token is in the Secret Service')
  const logoutIcon = async () => session.find('.profile-card__header-actions .va-icon')

  await (await logoutIcon()).click()
  const dialog = await openedDialog()
  assert.match(await dialog.text(), /Are you sure you want to logout\?/)
  assert.deepEqual((await contents('.va-modal button')).filter(Boolean), ['Cancel', 'OK'])
  await (await session.waitForText('.va-modal button', 'Cancel')).click()
  await session.waitFor(async () => (await session.findAll('.va-modal')).length === 0, { what: 'the dialog closing' })
  assert.equal(await currentPath(session), '/desktop/table/2')
  assert.ok(tokenItems().length > 0, 'Cancel kept the token')

  await (await logoutIcon()).click()
  await openedDialog()
  await (await session.waitForText('.va-modal button', 'OK')).click()
  await session.waitForPath('/login', { timeout: STARTUP })
  assert.deepEqual(tokenItems(), [])
  assert.equal(await session.execute('return localStorage.getItem("user")'), null)
  await environment.screenshot('shell-signed-out')
})
