// Two loopback servers for the offline-worker tests:
// - the asset server answers like the launcher's own asset serving (one table of the built files,
//   the trailing-slash, ".html", "/index.html" and "index.html" fallbacks, content types by file
//   signature first and extension second), plus a few test pages under /__test__/;
// - the service stand-in answers the list endpoints, single-table paths and "/cdn" files of the
//   product's service on another origin, with CORS, and counts what reaches it.
// Either can be "cut": every connection is then dropped, as when the network is down.
import { createServer } from 'node:http'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const uiDir = fileURLToPath(new URL('../..', import.meta.url))

function listFiles(root, dir = root) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? listFiles(root, path) : [path]
  })
}

// prettier-ignore
const HTML_STARTS = [
  '<!DOCTYPE HTML', '<HTML', '<HEAD', '<SCRIPT', '<IFRAME', '<H1', '<DIV', '<FONT', '<TABLE', '<A', '<STYLE',
  '<TITLE', '<B', '<BODY', '<BR', '<P', '<!--',
]
// prettier-ignore
const EXTENSIONS = {
  css: 'text/css', less: 'text/css', sass: 'text/css', styl: 'text/css', csv: 'text/csv', html: 'text/html',
  ico: 'image/vnd.microsoft.icon', js: 'text/javascript', mjs: 'text/javascript', json: 'application/json',
  jsonld: 'application/ld+json', mp4: 'video/mp4', bin: 'application/octet-stream', rtf: 'application/rtf',
  svg: 'image/svg+xml', txt: 'text/plain',
}

export function contentType(assetPath, bytes) {
  if (!assetPath.endsWith('.svg')) {
    if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'image/png'
    const magic = bytes.toString('latin1', 0, 4)
    if (magic === 'wOFF' || magic === 'wOF2') return 'application/font-woff'
    const text = bytes.toString('latin1', 0, 512).trimStart().toUpperCase()
    if (HTML_STARTS.some((start) => text.startsWith(start) && [' ', '>'].includes(text[start.length]))) return 'text/html'
  }
  const dot = assetPath.lastIndexOf('.')
  return EXTENSIONS[dot < 0 ? assetPath : assetPath.slice(dot + 1)] ?? 'text/html'
}

function decodePath(path) {
  // Invalid UTF-8 becomes U+FFFD, as the host does.
  const bytes = []
  for (let i = 0; i < path.length; i++) {
    if (path[i] === '%' && /^[0-9a-fA-F]{2}$/.test(path.slice(i + 1, i + 3))) {
      bytes.push(parseInt(path.slice(i + 1, i + 3), 16))
      i += 2
    } else bytes.push(...Buffer.from(path[i]))
  }
  return new TextDecoder('utf-8').decode(new Uint8Array(bytes))
}

function listen(handler) {
  const sockets = new Set()
  const state = { cut: false, hits: [] }
  const server = createServer((req, res) => {
    state.hits.push(req.url)
    if (state.cut) {
      req.socket.destroy()
      return
    }
    handler(req, res)
  })
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  // Cutting drops the kept-alive connections too, so nothing gets through while the cut lasts.
  const setCut = (cut) => {
    state.cut = cut
    if (cut) for (const socket of sockets) socket.destroy()
  }
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      resolve({
        port,
        state,
        setCut,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy()
            server.close(() => done())
          }),
      })
    })
  })
}

export async function startAssetServer(dist) {
  // The table is keyed like the embedded one: "/" + path relative to the build folder.
  const table = new Map(listFiles(dist).map((file) => [`/${relative(dist, file).split(sep).join('/')}`, file]))
  const overrides = new Map()
  const indexHtml = readFileSync(join(dist, 'index.html'), 'utf8')
  const mainStylesheet = /<link rel="stylesheet"[^>]*href="([^"]+)"/.exec(indexHtml)?.[1]
  const testPages = {
    '/__test__/workbox-window.js': () => [
      'text/javascript',
      readFileSync(join(uiDir, 'node_modules/workbox-window/build/workbox-window.prod.mjs')),
    ],
    '/__test__/grid.html': () => [
      'text/html',
      Buffer.from(
        `<!DOCTYPE html><html><head><link rel="stylesheet" href="${mainStylesheet}"></head>` +
          `<body style="margin:0"><div class="pinball-grid">${'<div>table</div>'.repeat(14)}</div></body></html>`,
      ),
    ],
  }
  const lookup = (key) => (overrides.has(key) ? overrides.get(key) : table.has(key) ? readFileSync(table.get(key)) : null)

  const server = await listen((req, res) => {
    let path = new URL(req.url, 'http://asset.invalid').pathname
    if (testPages[path]) {
      const [type, body] = testPages[path]()
      res.writeHead(200, { 'Content-Type': type })
      res.end(body)
      return
    }
    if (path.endsWith('/')) path = path.slice(0, -1)
    path = decodePath(path)
    const assetPath = path === '' ? 'index.html' : path.slice(1)
    const bytes =
      lookup(`/${assetPath}`) ?? lookup(`/${assetPath}.html`) ?? lookup(`/${assetPath}/index.html`) ?? lookup('/index.html')
    res.writeHead(200, { 'Content-Type': contentType(assetPath, bytes) })
    res.end(bytes)
  })
  return { ...server, origin: `http://127.0.0.1:${server.port}`, overrides, lookup }
}

// A 1 × 1 PNG, the stand-in for flyer images.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
)

export async function startService() {
  const counts = new Map()
  // path + query → status to answer with instead of 200
  const statuses = new Map()
  // path + query → seconds by which the Date header lies in the past
  const ages = new Map()
  const server = await listen((req, res) => {
    const url = new URL(req.url, 'http://service.invalid')
    const key = url.pathname + url.search
    const n = (counts.get(key) ?? 0) + 1
    counts.set(key, n)
    // The worker's expiration reads a cached answer's age from its Date header, which a
    // cross-origin page sees only when the service exposes it.
    const headers = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Expose-Headers': 'X-Answer, Date',
      'Cache-Control': 'no-store',
    }
    if (ages.has(key)) headers.Date = new Date(Date.now() - ages.get(key) * 1000).toUTCString()
    const status = statuses.get(key) ?? 200
    if (url.pathname.startsWith('/api/')) {
      res.writeHead(status, { ...headers, 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ path: url.pathname, query: url.search, n }))
    } else {
      res.writeHead(status, { ...headers, 'Content-Type': 'image/png', 'X-Answer': String(n) })
      res.end(status === 200 ? PIXEL : Buffer.alloc(0))
    }
  })
  return { ...server, origin: `http://127.0.0.1:${server.port}`, counts, statuses, ages }
}
