// Builds the interface into a temporary folder and checks the page shell that the host embeds:
// the entry page's head, the web app manifest, the page icon, the offline worker's precache and
// routes, and the font files with their ranges. Run with ui/tests/build/run.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import vm from 'node:vm'
import { after, before, describe, it } from 'node:test'
import { JSDOM } from 'jsdom'

const uiDir = fileURLToPath(new URL('../..', import.meta.url))
const fontsourceDir = join(uiDir, 'node_modules/@fontsource/source-sans-pro/files')

// Settings different from the defaults, so the check sees them reach the page.
const ANALYTICS_URL = 'https://stats.example.test'
const WEBSITE_ID = 'tilvex-build-check-42'

let dist = ''
let html = ''
let doc

before(() => {
  dist = mkdtempSync(join(tmpdir(), 'tilvex-ui-build-'))
  execFileSync(process.execPath, [join(uiDir, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn', '--bypass-lock'], {
    cwd: uiDir,
    env: {
      ...process.env,
      TILVEX_UI_OUT_DIR: dist,
      TILVEX_ANALYTICS_URL: ANALYTICS_URL,
      TILVEX_ANALYTICS_WEBSITE_ID: WEBSITE_ID,
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  html = readFileSync(join(dist, 'index.html'), 'utf8')
  doc = new JSDOM(html).window.document
})

after(() => {
  if (dist) rmSync(dist, { recursive: true, force: true })
})

const assetFiles = () => readdirSync(join(dist, 'assets'))
const md5 = (file) =>
  createHash('md5')
    .update(readFileSync(join(dist, file)))
    .digest('hex')

describe('entry page', () => {
  it('has the head in order', () => {
    const head = [...doc.head.children]
    const describeTag = (el) => {
      const a = (name) => el.getAttribute(name)
      switch (el.tagName) {
        case 'META':
          return a('charset') !== null ? 'meta charset' : `meta ${a('name')}`
        case 'LINK':
          return `link ${a('rel')}`
        case 'SCRIPT':
          return a('type') === 'module' ? 'script module' : 'script classic'
        default:
          return el.tagName.toLowerCase()
      }
    }
    assert.deepEqual(head.map(describeTag), [
      'meta viewport',
      'meta charset',
      'meta description',
      'link icon',
      'meta theme-color',
      'script classic',
      'title',
      'script module',
      'link stylesheet',
      'link manifest',
      'style',
    ])
    const [viewport, charset, description, icon, themeColor, tracker, title, main, sheet, manifest] = head
    assert.equal(doc.documentElement.getAttribute('lang'), 'en')
    assert.equal(viewport.getAttribute('content'), 'width=device-width, initial-scale=1.0')
    assert.equal(charset.getAttribute('charset'), 'UTF-8')
    assert.equal(description.getAttribute('content'), 'Tilvex Pinball')
    assert.equal(icon.getAttribute('href'), '/favicon.ico')
    assert.equal(themeColor.getAttribute('content'), '#ffffff')
    // Loaded on its own, so the interface starts whatever the tracker does.
    assert.equal(tracker.hasAttribute('async'), true)
    assert.equal(tracker.hasAttribute('defer'), false)
    assert.equal(tracker.getAttribute('src'), `${ANALYTICS_URL}/script.js`)
    assert.equal(tracker.getAttribute('data-website-id'), WEBSITE_ID)
    assert.equal(title.textContent, 'Tilvex Pinball')
    assert.equal(main.hasAttribute('crossorigin'), true)
    assert.match(main.getAttribute('src'), /^\/assets\/[\w.-]+-[\w-]{8}\.js$/)
    assert.equal(sheet.hasAttribute('crossorigin'), true)
    assert.match(sheet.getAttribute('href'), /^\/assets\/[\w.-]+-[\w-]{8}\.css$/)
    assert.equal(manifest.getAttribute('href'), '/manifest.webmanifest')
  })

  it('has one empty mount point as its body', () => {
    assert.deepEqual(
      [...doc.body.children].map((el) => `${el.tagName}#${el.id}`),
      ['DIV#app'],
    )
    assert.equal(doc.getElementById('app').childNodes.length, 0)
  })

  it('carries the global rules and the grid in its main stylesheet', () => {
    const css = readFileSync(join(dist, doc.querySelector('link[rel=stylesheet]').getAttribute('href')), 'utf8')
    for (const selector of ['.center-container', '.desktop__main', '.desktop__sidebar', '.pinball-grid']) {
      assert.ok(css.includes(selector), selector)
    }
  })
})

describe('web app manifest and page icon', () => {
  it('holds the keys in order and no icons', () => {
    const manifest = JSON.parse(readFileSync(join(dist, 'manifest.webmanifest'), 'utf8'))
    assert.deepEqual(Object.entries(manifest), [
      ['name', 'Tilvex Pinball'],
      ['short_name', 'Tilvex Pinball'],
      ['start_url', '/'],
      ['display', 'standalone'],
      ['background_color', '#ffffff'],
      ['lang', 'en'],
      ['scope', '/'],
      ['description', 'Tilvex Pinball'],
      ['theme_color', '#154EC1'],
    ])
  })

  it('serves a 512 x 512 RGBA PNG as favicon.ico', () => {
    const png = readFileSync(join(dist, 'favicon.ico'))
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    assert.equal(png.toString('latin1', 12, 16), 'IHDR')
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [512, 512])
    assert.deepEqual([png[24], png[25]], [8, 6]) // 8 bits a sample, colour type 6 = RGBA
  })
})

// Runs sw.js against a stand-in of the Workbox runtime that records every call, in order, as
// plain data (functions become "matcher"; the matchers themselves are kept apart).
function loadWorker() {
  const calls = []
  const matchers = []
  const made = (kind, ...args) => ({ kind, args })
  const classes = ['NavigationRoute', 'NetworkFirst', 'StaleWhileRevalidate', 'ExpirationPlugin', 'CacheableResponsePlugin']
  const record =
    (name) =>
    (...args) => {
      calls.push([name, ...args])
    }
  const functions = {
    clientsClaim: record('clientsClaim'),
    precacheAndRoute: record('precacheAndRoute'),
    cleanupOutdatedCaches: record('cleanupOutdatedCaches'),
    registerRoute: (...args) => {
      for (const arg of args) if (typeof arg === 'function') matchers.push(arg)
      calls.push(['registerRoute', ...args])
    },
    createHandlerBoundToURL: (...args) => made('createHandlerBoundToURL', ...args),
  }
  const runtime = new Proxy(
    {},
    {
      get(_target, name) {
        if (typeof name !== 'string') return undefined
        if (classes.includes(name)) {
          return function (...args) {
            return made(name, ...args)
          }
        }
        if (name in functions) return functions[name]
        throw new Error(`sw.js uses an unexpected Workbox member ${name}`)
      },
    },
  )
  let deps = []
  const sandbox = {
    skipWaiting: record('skipWaiting'),
    define: (names, factory) => {
      deps = names
      factory(...names.map(() => runtime))
    },
  }
  sandbox.self = sandbox
  vm.runInNewContext(readFileSync(join(dist, 'sw.js'), 'utf8'), sandbox)
  // The recorded options come from the worker's own realm: compare them as plain data.
  const plain = JSON.parse(JSON.stringify(calls, (_key, part) => (typeof part === 'function' ? 'matcher' : part)))
  return { calls: plain, matchers, deps, made }
}

describe('offline worker', () => {
  it('loads the Workbox runtime from its sibling script', () => {
    const { deps } = loadWorker()
    assert.equal(deps.length, 1)
    assert.match(deps[0], /^\.\/workbox-[0-9a-f]{8}$/)
    assert.ok(existsSync(join(dist, `${deps[0].slice(2)}.js`)))
  })

  it('makes its calls in order with the routes and caches', () => {
    const { calls, made } = loadWorker()
    const expiration = (maxAgeSeconds) => made('ExpirationPlugin', { maxAgeSeconds })
    const cacheable = made('CacheableResponsePlugin', { statuses: [0, 200] })
    const precache = calls.find((call) => call[0] === 'precacheAndRoute')
    assert.deepEqual(calls, [
      ['skipWaiting'],
      ['clientsClaim'],
      // The entries themselves are checked below; the options are Workbox's defaults.
      ['precacheAndRoute', precache?.[1], {}],
      ['cleanupOutdatedCaches'],
      ['registerRoute', made('NavigationRoute', made('createHandlerBoundToURL', 'index.html'))],
      ['registerRoute', 'matcher', made('NetworkFirst', { cacheName: 'cdn', plugins: [expiration(31536000), cacheable] }), 'GET'],
      [
        'registerRoute',
        'matcher',
        made('StaleWhileRevalidate', { cacheName: 'api-store', plugins: [expiration(60), cacheable] }),
        'GET',
      ],
    ])
  })

  it('precaches the hashed scripts and styles without revision and the two unhashed files by MD5', () => {
    const { calls } = loadWorker()
    const entries = calls.find((call) => call[0] === 'precacheAndRoute')[1]
    const built = assetFiles()
      .filter((name) => /\.(js|css)$/.test(name))
      .map((name) => ({ url: `assets/${name}`, revision: null }))
    assert.ok(built.some((entry) => entry.url.endsWith('.js')) && built.some((entry) => entry.url.endsWith('.css')))
    const byUrl = (a, b) => a.url.localeCompare(b.url)
    assert.deepEqual(
      [...entries].sort(byUrl),
      [
        ...built,
        { url: 'index.html', revision: md5('index.html') },
        { url: 'manifest.webmanifest', revision: md5('manifest.webmanifest') },
      ].sort(byUrl),
    )
    // Whatever else the build wrote stays out: fonts, the logo, the favicon, the worker and its runtime.
    const everything = [...readdirSync(dist).filter((n) => n !== 'assets'), ...assetFiles().map((n) => `assets/${n}`)]
    const left = everything.filter((name) => !entries.some((entry) => entry.url === name))
    assert.deepEqual(
      left.filter((name) => !/^assets\/.+\.(woff2|png)$/.test(name)).sort(),
      ['favicon.ico', 'sw.js', readdirSync(dist).find((n) => /^workbox-[0-9a-f]{8}\.js$/.test(n))].sort(),
    )
  })

  it('sends the right URLs to "cdn" and "api-store"', () => {
    const { matchers } = loadWorker()
    assert.equal(matchers.length, 2)
    const [cdn, apiStore] = matchers
    const cases = [
      // [url, cdn, api-store]
      ['https://service.example.test/cdn/flyers/7.png', true, false],
      ['https://service.example.test/cdnfiles/7.png', true, false],
      ['https://service.example.test/media/7.png?from=/cdn', true, false],
      ['https://cdn.example.test/7.png', true, false],
      ['https://service.example.test/media/nocdn.png', false, false],
      ['https://service.example.test/api/v1/pinball', false, true],
      ['https://service.example.test/api/v1/pinball?page=2&q=tz', false, true],
      ['http://127.0.0.1:9/api/v1/news', false, true],
      ['https://service.example.test/api/v1/questions?lang=en', false, true],
      ['https://service.example.test/api/v1/pinball/1', false, false],
      ['https://service.example.test/api/v1/pinball/1/scores', false, false],
      ['https://service.example.test/api/v1/pinball/', false, false],
      ['https://service.example.test/api/v1/pinballs', false, false],
      ['https://service.example.test/v2/api/v1/pinball', false, false],
    ]
    for (const [href, toCdn, toApiStore] of cases) {
      const url = new URL(href)
      assert.deepEqual([Boolean(cdn({ url })), Boolean(apiStore({ url }))], [toCdn, toApiStore], href)
    }
  })
})

// unicode-range text → sorted, merged [first, last] code point pairs, so equal ranges compare equal
// however the minifier writes them (U+0000-00FF, U+0-FF, U+??).
function codePoints(range) {
  const spans = range.split(',').map((part) => {
    const text = part.trim().replace(/^U\+/i, '')
    if (text.includes('?')) return [parseInt(text.replace(/\?/g, '0'), 16), parseInt(text.replace(/\?/g, 'F'), 16)]
    const [first, last = first] = text.split('-')
    return [parseInt(first, 16), parseInt(last, 16)]
  })
  spans.sort((a, b) => a[0] - b[0])
  const merged = []
  for (const span of spans) {
    const top = merged[merged.length - 1]
    if (top && span[0] <= top[1] + 1) top[1] = Math.max(top[1], span[1])
    else merged.push([...span])
  }
  return merged
}

// The declarations of every rule with this selector, each as a Map.
function rules(css, selector) {
  const pattern = new RegExp(`${selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*\\{([^}]*)\\}`, 'g')
  return [...css.matchAll(pattern)].map(([, body]) => {
    const declarations = new Map()
    for (const declaration of body.split(';')) {
      const colon = declaration.indexOf(':')
      if (colon > 0) declarations.set(declaration.slice(0, colon).trim(), declaration.slice(colon + 1).trim())
    }
    return declarations
  })
}

const unquote = (text) => text.replace(/^['"]|['"]$/g, '')

const SUBSETS = [
  ['cyrillic-ext', 'U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F'],
  ['cyrillic', 'U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116'],
  ['greek-ext', 'U+1F00-1FFF'],
  ['greek', 'U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF'],
  [
    'vietnamese',
    'U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, ' +
      'U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB',
  ],
  [
    'latin-ext',
    'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, ' +
      'U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF',
  ],
  [
    'latin',
    'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, ' +
      'U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD',
  ],
]

describe('fonts', () => {
  const inlineStyle = () => doc.head.querySelector('style').textContent
  const fontUrl = (src) => {
    const match = /^url\(\s*['"]?([^'")]+)['"]?\s*\)\s*format\(\s*['"]?woff2['"]?\s*\)$/.exec(src)
    assert.ok(match, `src ${src}`)
    return match[1]
  }

  it('has Source Sans Pro italic 700 then normal 400, seven subsets each, then Material Icons', () => {
    const faces = rules(inlineStyle(), '@font-face')
    const expected = [
      ['italic', '700'],
      ['normal', '400'],
    ].flatMap(([style, weight]) => SUBSETS.map(([subset, range]) => ({ style, weight, subset, range: codePoints(range) })))
    assert.equal(faces.length, expected.length + 1)
    expected.forEach(({ style, weight, subset, range }, i) => {
      const face = faces[i]
      const what = `face ${i}, ${subset} ${style} ${weight}`
      assert.equal(unquote(face.get('font-family')), 'Source Sans Pro', what)
      assert.deepEqual([face.get('font-style'), face.get('font-weight'), face.get('font-display')], [style, weight, 'swap'], what)
      assert.deepEqual(codePoints(face.get('unicode-range')), range, what)
      // The file behind the face is the package's file of that subset, style and weight.
      const url = fontUrl(face.get('src'))
      assert.match(url, /^\/assets\/[^/]+\.woff2$/)
      const source = readFileSync(join(fontsourceDir, `source-sans-pro-${subset}-${weight}-${style}.woff2`))
      assert.ok(readFileSync(join(dist, url)).equals(source), `${url} is the ${what} file`)
    })
    const icons = faces[faces.length - 1]
    assert.equal(unquote(icons.get('font-family')), 'Material Icons')
    assert.deepEqual([icons.get('font-style'), icons.get('font-weight')], ['normal', '400'])
    assert.equal(icons.has('unicode-range') || icons.has('font-display'), false)
    const iconFile = readFileSync(join(dist, fontUrl(icons.get('src'))))
    assert.ok(iconFile.equals(readFileSync(join(uiDir, 'node_modules/material-icons/iconfont/material-icons.woff2'))))
  })

  it('ships the fifteen WOFF2 files under /assets/ and inlines none', () => {
    const fonts = assetFiles().filter((name) => /\.(woff2?|ttf|otf|eot)$/.test(name))
    assert.equal(fonts.length, 15)
    for (const name of fonts) {
      assert.match(name, /\.woff2$/)
      assert.equal(readFileSync(join(dist, 'assets', name)).toString('latin1', 0, 4), 'wOF2', name)
    }
    const styles = assetFiles().filter((n) => n.endsWith('.css'))
    for (const [name, text] of [['index.html', html], ...styles.map((n) => [n, readFileSync(join(dist, 'assets', n), 'utf8')])]) {
      assert.doesNotMatch(text, /url\(\s*['"]?data:/, name)
    }
  })

  it('defines the material-icons class', () => {
    const found = rules(inlineStyle(), '.material-icons')
    assert.equal(found.length, 1)
    const declarations = Object.fromEntries(found[0])
    declarations['font-family'] = unquote(declarations['font-family'])
    assert.deepEqual(declarations, {
      'font-family': 'Material Icons',
      'font-weight': '400',
      'font-style': 'normal',
      'font-size': '24px',
      'line-height': '1',
      'letter-spacing': 'normal',
      'text-transform': 'none',
      display: 'inline-block',
      'white-space': 'nowrap',
      'word-wrap': 'normal',
      direction: 'ltr',
      'font-feature-settings': '"liga"',
      '-webkit-font-smoothing': 'antialiased',
      '-moz-osx-font-smoothing': 'grayscale',
    })
  })
})
