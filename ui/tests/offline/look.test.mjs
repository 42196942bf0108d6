// The interface's look in Chromium, without the offline worker: the table grid's columns by
// viewport width, the UI kit overrides of the main stylesheet, and the fonts of the entry page.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { launch } from './chromium.mjs'
import { startAssetServer } from './servers.mjs'

const dist = process.env.TILVEX_TEST_DIST
assert.ok(dist, 'TILVEX_TEST_DIST names the built interface')

describe('look in Chromium', () => {
  let assets
  let browser

  before(async () => {
    assets = await startAssetServer(dist)
    browser = await launch()
  })

  after(async () => {
    await browser?.close()
    await assets?.close()
  })

  it('lays the table grid out in 2, 4, 5 and 5 columns at 767, 1279, 1280 and 1366 pixels', async () => {
    const { page } = browser
    await page.goto(`${assets.origin}/__test__/grid.html`)
    const columns = []
    for (const width of [767, 768, 1023, 1024, 1279, 1280, 1366, 1919, 1920, 2560]) {
      await page.setViewportSize({ width, height: 768 })
      columns.push([
        width,
        await page.evaluate(
          () => getComputedStyle(document.querySelector('.pinball-grid')).gridTemplateColumns.split(' ').length,
        ),
      ])
    }
    assert.deepEqual(columns, [
      [767, 2],
      [768, 3],
      [1023, 3],
      [1024, 4],
      [1279, 4],
      [1280, 5],
      [1366, 5],
      [1919, 5],
      [1920, 6],
      [2560, 7],
    ])
  })

  it('sets the button and tab weight to 500 over the UI kit', async () => {
    const { page } = browser
    await page.goto(`${assets.origin}/__test__/grid.html`)
    const weights = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement)
      return ['--va-button-font-weight', '--va-tab-font-weight'].map((name) => root.getPropertyValue(name).trim())
    })
    assert.deepEqual(weights, ['500', '500'])
  })

  it('fetches only the font subsets in use and draws icons as ligatures', async () => {
    const { page } = browser
    const fonts = []
    page.on('request', (request) => {
      if (request.url().endsWith('.woff2')) fonts.push(new URL(request.url()).pathname)
    })
    await page.goto(`${assets.origin}/`)
    const result = await page.evaluate(async () => {
      const probe = document.createElement('div')
      probe.innerHTML =
        '<span id="cyrillic" style="font-family: \'Source Sans Pro\'; font-style: italic; font-weight: 700">Пинбол</span>' +
        '<span id="icon" class="material-icons">close</span>'
      document.body.append(probe)
      await document.fonts.ready
      await Promise.all([...document.fonts].filter((face) => face.status === 'loading').map((face) => face.loaded))
      return {
        cyrillic: document.fonts.check("italic 700 16px 'Source Sans Pro'", 'Пинбол'),
        icons: document.fonts.check("24px 'Material Icons'", 'close'),
        iconWidth: document.getElementById('icon').getBoundingClientRect().width,
      }
    })
    assert.deepEqual(result, { cyrillic: true, icons: true, iconWidth: 24 })
    const names = fonts.map((path) => path.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.woff2$/, ''))
    assert.ok(names.includes('source-sans-pro-cyrillic-700-italic'), names.join(' '))
    assert.ok(names.includes('material-icons'), names.join(' '))
    assert.ok(!names.some((name) => name.includes('greek') || name.includes('vietnamese')), names.join(' '))
    assert.ok(fonts.every((path) => path.startsWith('/assets/')))
  })
})
