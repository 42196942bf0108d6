// The offline worker of the built interface in Chromium: registration and control, the precache
// answering navigations with the network cut, the "api-store" and "cdn" runtime caches, and the
// reload when a changed worker takes over. Run through tests/offline/run, which builds the interface.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launch } from './chromium.mjs'
import { startAssetServer, startService } from './servers.mjs'

const dist = process.env.TILVEX_TEST_DIST
assert.ok(dist, 'TILVEX_TEST_DIST names the built interface')
const WAIT = { timeout: 30_000 }

// What the Store view does when it is created: register /sw.js through the Workbox window library
// and reload when an updated or external worker takes over. Events are kept in sessionStorage so
// that they survive that reload.
async function registerLikeStoreView(page) {
  await page.evaluate(async () => {
    const { Workbox } = await import('/__test__/workbox-window.js')
    const wb = new Workbox('/sw.js', { scope: '/', type: 'classic' })
    wb.addEventListener('activated', (event) => {
      const log = JSON.parse(sessionStorage.getItem('worker-events') ?? '[]')
      log.push({ isUpdate: Boolean(event.isUpdate), isExternal: Boolean(event.isExternal) })
      sessionStorage.setItem('worker-events', JSON.stringify(log))
      if (event.isUpdate || event.isExternal) window.location.reload()
    })
    await wb.register({ immediate: true })
  })
}

const builtScriptsAndStyles = () =>
  readdirSync(join(dist, 'assets'))
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => `/assets/${name}`)

const workerEvents = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('worker-events') ?? '[]'))

// Request URLs held by one cache, [] when the cache does not exist.
const cachedUrls = (page, name) =>
  page.evaluate(async (cacheName) => {
    if (!(await caches.has(cacheName))) return []
    const cache = await caches.open(cacheName)
    return (await cache.keys()).map((request) => request.url)
  }, name)

// The strategies hand the answer to the page before they store it: wait for the entry to land.
const untilCached = (page, name, url) =>
  page.waitForFunction(
    async ([cacheName, target]) => (await caches.has(cacheName)) && Boolean(await (await caches.open(cacheName)).match(target)),
    [name, url],
    WAIT,
  )

const allCachedUrls = (page) =>
  page.evaluate(async () => {
    const urls = []
    for (const name of await caches.keys()) {
      for (const request of await (await caches.open(name)).keys()) urls.push(request.url)
    }
    return urls
  })

// fetch from the page: { status, answer, body }, { status: 0 } for an opaque answer, { failed } when it rejects.
const pageFetch = (page, url, init = {}) =>
  page.evaluate(
    async ([target, options]) => {
      try {
        const response = await fetch(target, options)
        if (response.type === 'opaque') return { status: 0 }
        const text = await response.text()
        return { status: response.status, answer: response.headers.get('X-Answer'), body: text }
      } catch (error) {
        return { failed: String(error) }
      }
    },
    [url, init],
  )

describe('offline worker in Chromium', () => {
  let assets
  let service
  let browser
  let page
  // Document loads of the page; the interface's own route changes stay within one document.
  let documentLoads = 0

  before(async () => {
    assets = await startAssetServer(dist)
    service = await startService()
    browser = await launch()
    page = browser.page
    page.on('load', () => {
      documentLoads += 1
    })
    await page.goto(`${assets.origin}/`)
  })

  after(async () => {
    await browser?.close()
    await assets?.close()
    await service?.close()
  })

  it('registers at scope "/" on first use, controls the page and does not reload it', async () => {
    await page.evaluate(() => {
      window.firstDocument = true
    })
    const loadsBefore = documentLoads
    await registerLikeStoreView(page)
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, WAIT)
    await page.waitForFunction(() => (sessionStorage.getItem('worker-events') ?? '').includes('isUpdate'), null, WAIT)

    assert.deepEqual(await workerEvents(page), [{ isUpdate: false, isExternal: false }])
    assert.equal(await page.evaluate(() => window.firstDocument), true)
    assert.equal(documentLoads, loadsBefore)
    const registration = await page.evaluate(async () => {
      const r = await navigator.serviceWorker.getRegistration()
      return { scope: r.scope, script: r.active.scriptURL, controller: navigator.serviceWorker.controller.scriptURL }
    })
    assert.deepEqual(registration, {
      scope: `${assets.origin}/`,
      script: `${assets.origin}/sw.js`,
      controller: `${assets.origin}/sw.js`,
    })
  })

  it('has precached the built scripts, styles, index.html and the manifest only', async () => {
    const precache = (await page.evaluate(() => caches.keys())).find((name) => name.includes('precache'))
    assert.ok(precache, 'a precache exists')
    const held = (await cachedUrls(page, precache)).map((url) => new URL(url).pathname).sort()
    const expected = [...builtScriptsAndStyles(), '/index.html', '/manifest.webmanifest'].sort()
    assert.deepEqual(held, expected)
  })

  it('answers a navigation to /desktop/store after a reload from the precache with the network cut', async () => {
    await page.reload()
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, WAIT)
    const fromWorker = []
    const onResponse = (response) =>
      fromWorker.push([new URL(response.url()).pathname, response.fromServiceWorker(), response.status()])
    page.on('response', onResponse)
    assets.setCut(true)
    const hitsBefore = assets.state.hits.length
    try {
      const response = await page.goto(`${assets.origin}/desktop/store`, { waitUntil: 'load' })
      assert.equal(response.status(), 200)
      assert.equal(response.fromServiceWorker(), true)
      assert.equal(await response.text(), readFileSync(join(dist, 'index.html'), 'utf8'))
      assert.equal(await page.title(), 'Tilvex Pinball')
      const html = readFileSync(join(dist, 'index.html'), 'utf8')
      const main = /<script type="module" crossorigin src="([^"]+)"/.exec(html)[1]
      const sheet = /<link rel="stylesheet" crossorigin href="([^"]+)"/.exec(html)[1]
      for (const asset of [main, sheet]) {
        assert.deepEqual(
          fromWorker.find(([path]) => path === asset),
          [asset, true, 200],
          `${asset} from the precache`,
        )
      }
      // Neither the page nor anything the precache holds went to the cut network; files it leaves
      // out (fonts, the page icon) may have tried.
      const precached = new Set(['/desktop/store', '/index.html', '/manifest.webmanifest', ...builtScriptsAndStyles()])
      const tried = assets.state.hits.slice(hitsBefore).map((url) => new URL(url, assets.origin).pathname)
      assert.deepEqual(
        tried.filter((path) => precached.has(path)),
        [],
      )
    } finally {
      assets.setCut(false)
      page.off('response', onResponse)
    }
  })

  it('keeps list answers in "api-store", stale while revalidating, and leaves single-table paths alone', async () => {
    const list = `${service.origin}/api/v1/pinball?page=1&order=new`
    const first = await pageFetch(page, list)
    assert.equal(JSON.parse(first.body).n, 1)
    await untilCached(page, 'api-store', list)
    assert.deepEqual(await cachedUrls(page, 'api-store'), [list])

    // A cached copy answers at once; the network refreshes it behind.
    const second = await pageFetch(page, list)
    assert.equal(JSON.parse(second.body).n, 1)
    await page.waitForFunction(
      async (url) => (await (await (await caches.open('api-store')).match(url))?.json())?.n === 2,
      list,
      WAIT,
    )
    assert.equal(JSON.parse((await pageFetch(page, list)).body).n, 2)

    const single = `${service.origin}/api/v1/pinball/1`
    for (const n of [1, 2]) assert.equal(JSON.parse((await pageFetch(page, single)).body).n, n)
    // A list fetched afterwards and stored shows that the worker has dealt with the single table too.
    const barrier = `${service.origin}/api/v1/pinball?page=2`
    await pageFetch(page, barrier)
    await untilCached(page, 'api-store', barrier)
    assert.ok(!(await allCachedUrls(page)).includes(single), 'the single table is in no cache')
    service.setCut(true)
    try {
      assert.ok((await pageFetch(page, single)).failed, 'a single table needs the network')
    } finally {
      service.setCut(false)
    }
  })

  it('answers a list from "api-store" with the network cut only while the copy is younger than 60 seconds', async () => {
    const cases = [
      { url: `${service.origin}/api/v1/news`, age: 0, answered: true },
      { url: `${service.origin}/api/v1/questions?lang=en`, age: 61, answered: false },
    ]
    for (const { url, age } of cases) {
      if (age) service.ages.set(new URL(url).pathname + new URL(url).search, age)
      assert.equal((await pageFetch(page, url)).status, 200)
      await untilCached(page, 'api-store', url)
    }
    service.setCut(true)
    try {
      for (const { url, answered } of cases) {
        const result = await pageFetch(page, url)
        assert.equal(!result.failed, answered, `${url}: ${JSON.stringify(result)}`)
        if (answered) assert.equal(JSON.parse(result.body).n, 1)
      }
    } finally {
      service.setCut(false)
    }
  })

  it('keeps every URL containing "/cdn" in "cdn" and answers it with the network cut', async () => {
    const port = service.port
    const cases = [
      { url: `${service.origin}/cdn/flyers/7.png`, cached: true },
      { url: `${service.origin}/cdnfiles/7.png`, cached: true },
      { url: `${service.origin}/media/7.png?from=/cdn/7`, cached: true },
      { url: `http://cdn.localhost:${port}/flyers/8.png`, cached: true },
      { url: `${service.origin}/cdn/opaque.png`, cached: true, init: { mode: 'no-cors' } },
      { url: `${service.origin}/media/nocdn.png`, cached: false },
    ]
    for (const { url, init } of cases) {
      const result = await pageFetch(page, url, init)
      assert.equal(result.status, init ? 0 : 200, url)
    }
    for (const { url, cached } of cases) if (cached) await untilCached(page, 'cdn', url)
    const held = await cachedUrls(page, 'cdn')
    for (const { url, cached } of cases) assert.equal(held.includes(url), cached, `${url} in "cdn"`)

    service.setCut(true)
    try {
      for (const { url, cached, init } of cases) {
        const result = await pageFetch(page, url, init)
        assert.equal(!result.failed, cached, `${url} with the network cut: ${JSON.stringify(result)}`)
      }
    } finally {
      service.setCut(false)
    }
  })

  it('does not store a 404 flyer and stores the later 200', async () => {
    const flyer = `${service.origin}/cdn/flyers/404-then-200.png`
    service.statuses.set('/cdn/flyers/404-then-200.png', 404)
    assert.equal((await pageFetch(page, flyer)).status, 404)
    // A flyer fetched afterwards and stored shows that the worker has dealt with the 404 too.
    const barrier = `${service.origin}/cdn/flyers/after-404.png`
    await pageFetch(page, barrier)
    await untilCached(page, 'cdn', barrier)
    assert.ok(!(await cachedUrls(page, 'cdn')).includes(flyer))

    service.statuses.delete('/cdn/flyers/404-then-200.png')
    const ok = await pageFetch(page, flyer)
    assert.deepEqual([ok.status, ok.answer], [200, '2'])
    await untilCached(page, 'cdn', flyer)
    service.setCut(true)
    try {
      const offline = await pageFetch(page, flyer)
      assert.deepEqual([offline.status, offline.answer], [200, '2'])
    } finally {
      service.setCut(false)
    }
  })

  it('reloads the page when a changed worker takes over', async () => {
    // The Store view registers on every page load; this page was loaded without one.
    await registerLikeStoreView(page)
    await page.evaluate(() => {
      sessionStorage.removeItem('worker-events')
      window.firstDocument = true
    })
    // A new build: a changed sw.js, told apart by its answer to a message.
    const original = assets.lookup('/sw.js').toString('utf8')
    assets.overrides.set(
      '/sw.js',
      Buffer.from(`${original}\nself.addEventListener('message', (event) => event.ports[0].postMessage('changed build'));\n`),
    )
    const reloaded = page.waitForEvent('load', WAIT)
    // The platform's update check finds the change. A check that the browser began on its own
    // before the change was served (it checks after each navigation) answers for ours too, with
    // the old script: ask again until the new worker is on its way.
    await page
      .evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration()
        const before = registration.active
        const changed = () => registration.installing || registration.waiting || registration.active !== before
        for (let attempt = 0; attempt < 10 && !changed(); attempt += 1) await registration.update()
      })
      .catch((error) => {
        // The page reloading while it asked is the new worker taking over.
        if (!/context was destroyed|navigat/i.test(String(error?.message))) throw error
      })
    await reloaded
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, WAIT)

    assert.equal(await page.evaluate(() => window.firstDocument), undefined, 'a new document')
    const [event, ...more] = await workerEvents(page)
    assert.deepEqual(more, [])
    assert.ok(event.isUpdate || event.isExternal, JSON.stringify(event))
    const build = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel()
          channel.port1.onmessage = (message) => resolve(message.data)
          navigator.serviceWorker.controller.postMessage('build?', [channel.port2])
        }),
    )
    assert.equal(build, 'changed build')
  })
})
