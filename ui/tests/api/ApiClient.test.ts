// @vitest-environment node
// The web view's fetch, FormData and Blob belong together; jsdom's forms do not mix with Node's fetch.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { ApiClient, ApiError, CancelError, CancellablePromise, type ApiConfig, type ApiRequest } from '@/api'
import { closedAddress, startServer, type Reply, type TestServer } from '../support/httpServer.mjs'

let server: TestServer
let next: Reply = { status: 200 }

beforeAll(async () => {
  server = await startServer(() => next)
})

afterAll(async () => {
  await server.close()
})

afterEach(() => {
  next = { status: 200 }
  vi.restoreAllMocks()
})

function client(config: Partial<ApiConfig> = {}): ApiClient {
  return new ApiClient({ BASE: server.url, ...config })
}

function lastRequest() {
  return server.requests[server.requests.length - 1]
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => expect.unreachable('the request should fail'),
    (error: unknown) => error,
  )
}

const send = (options: Omit<ApiRequest, 'method'> & { method?: 'GET' | 'POST' }, config: Partial<ApiConfig> = {}) =>
  client(config).request.request({ method: 'GET', ...options })

describe('request address', () => {
  it.each([
    ['a numeric id', 12, '/api/v1/pinball/12'],
    ['"/" and "?" left as they are, space and "%" encoded', 'a/b?c d%', '/api/v1/pinball/a/b?c%20d%25'],
    ['non-ASCII as UTF-8', 'é', '/api/v1/pinball/%C3%A9'],
  ])('inserts %s', async (_, id, path) => {
    next = { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{}' }
    await client().pinball.getPinball(id)
    expect(lastRequest().url).toBe(path)
  })

  it('keeps a placeholder without a value as written', async () => {
    next = { status: 404 }
    const error = (await failure(send({ url: '/x/{missing}/{id}', path: { id: 1 } }))) as ApiError
    expect(error.url).toBe(`${server.url}/x/{missing}/1`)
  })

  it('replaces only the first "{api-version}", taking the version literally', async () => {
    next = { status: 404 }
    const error = (await failure(send({ url: '/v{api-version}/{api-version}' }, { VERSION: '2$&' }))) as ApiError
    expect(error.url).toBe(`${server.url}/v2$&/{api-version}`)
  })

  it('uses ENCODE_PATH when one is set', async () => {
    await client({ ENCODE_PATH: (value) => value.toUpperCase() }).pinball.getPinballBySlug('abc def')
    expect(lastRequest().url).toBe('/api/v1/pinball/slug/ABC%20DEF')
  })

  it.each([
    ['the example', { a: 1, b: [2, 3], c: { d: 'x y' }, e: null }, '/q?a=1&b=2&b=3&c%5Bd%5D=x%20y'],
    ['nested maps', { f: { g: { h: true } } }, '/q?f%5Bg%5D%5Bh%5D=true'],
    ['component-reserved characters', { 'k&': "a=b&c/d!~*'()" }, "/q?k%26=a%3Db%26c%2Fd!~*'()"],
    ['an empty query', {}, '/q'],
    ['a query of null values only', { e: null, f: undefined }, '/q'],
  ])('builds the query string for %s', async (_, query, url) => {
    // Read from the address the client built: fetch's own URL parser would encode "'" once more.
    next = { status: 404 }
    const error = (await failure(send({ url: '/q', query }))) as ApiError
    expect(error.url).toBe(server.url + url)
  })
})

describe('request headers', () => {
  it.each<[string, Partial<ApiConfig>, string | undefined]>([
    ['no token', {}, undefined],
    ['an empty token', { TOKEN: '' }, undefined],
    ['a token', { TOKEN: 'abc' }, 'Bearer abc'],
    ['a token resolver, given the request', { TOKEN: async (request) => `for ${request.url}` }, 'Bearer for /api/v1/news'],
    ['user name and password, over a token', { TOKEN: 't', USERNAME: 'ana', PASSWORD: 'pä:ss' }, 'Basic YW5hOnDDpDpzcw=='],
    ['a user name without a password', { TOKEN: 't', USERNAME: 'ana' }, 'Bearer t'],
  ])('Authorization with %s', async (_, config, expected) => {
    await client(config).news.all()
    expect(lastRequest().headers.authorization).toBe(expected)
  })

  it('layers the request headers over HEADERS over Accept, dropping null values', async () => {
    await send(
      { url: '/h', headers: { 'x-from-config': null, 'X-Count': 3 } },
      { HEADERS: async () => ({ accept: 'text/html', 'X-From-Config': 'yes', 'X-Kept': 'kept' }) },
    )
    const { headers } = lastRequest()
    expect(headers.accept).toBe('text/html')
    expect(headers['x-from-config']).toBeUndefined()
    expect(headers['x-kept']).toBe('kept')
    expect(headers['x-count']).toBe('3')
  })

  it('asks for JSON by default', async () => {
    await client().default.getHealth()
    expect(lastRequest().headers.accept).toBe('application/json')
  })

  it('rejects with a resolver failure unchanged and sends nothing', async () => {
    const before = server.requests.length
    const broken = new Error('keyring locked')
    const error = await failure(client({ TOKEN: () => Promise.reject(broken) }).news.all())
    expect(error).toBe(broken)
    expect(server.requests.length).toBe(before)
  })
})

describe('request body', () => {
  it('sends a JSON operation as JSON', async () => {
    next = { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"token":"t1"}' }
    await expect(client().user.login({ email: ' a@b ', password: 'p' })).resolves.toEqual({ token: 't1' })
    expect(lastRequest().method).toBe('POST')
    expect(lastRequest().headers['content-type']).toBe('application/json')
    expect(lastRequest().body).toBe('{"email":" a@b ","password":"p"}')
  })

  it.each<[string, unknown, string]>([
    ['a text', 'plain words', 'text/plain'],
    ['a map', { n: 1 }, 'application/json'],
    ['a typed blob', new Blob(['RIFF'], { type: 'image/webp' }), 'image/webp'],
    ['an untyped blob', new Blob(['raw']), 'application/octet-stream'],
  ])('picks the content type of %s without a media type', async (_, body, type) => {
    await send({ method: 'POST', url: '/b', body })
    expect(lastRequest().headers['content-type']).toBe(type)
  })

  it('posts the NVRAM as a multipart form, the blob named "blob"', async () => {
    const file = new Blob([new Uint8Array([65, 66, 67])])
    await client({ TOKEN: 't' }).pinball.postNvram(5, { file, release: '3' })
    const { url, headers, body } = lastRequest()
    expect(url).toBe('/api/v1/pinball/5/score')
    expect(headers['content-type']).toMatch(/^multipart\/form-data; boundary=/)
    expect(body).toContain('Content-Disposition: form-data; name="file"; filename="blob"')
    expect(body).toContain('ABC')
    expect(body).toMatch(/name="release"\r\n\r\n3\r\n/)
  })

  it('appends list elements under one name, other values as JSON, and drops null fields', async () => {
    await client().default.testNvmram({ a: ['x', 'y'], b: { n: 1 }, c: null, d: 4 })
    const { body } = lastRequest()
    const fields = [...body.matchAll(/name="([^"]+)"\r\n\r\n([^\r]*)\r\n/g)].map(([, name, value]) => [name, value])
    expect(fields).toEqual([
      ['a', 'x'],
      ['a', 'y'],
      ['b', '{"n":1}'],
      ['d', '4'],
    ])
  })
})

describe('reply body', () => {
  it.each<[string, Reply, unknown]>([
    ['JSON with a charset', { headers: { 'Content-Type': 'application/json; charset=utf-8' }, body: '{"a":1}' }, { a: 1 }],
    ['problem JSON in any letter case', { headers: { 'Content-Type': 'Application/Problem+JSON' }, body: '{"b":2}' }, { b: 2 }],
    ['another JSON-like type, as text', { headers: { 'Content-Type': 'application/vnd.api+json' }, body: '{"c":3}' }, '{"c":3}'],
    ['plain text', { headers: { 'Content-Type': 'text/plain' }, body: 'http://cdn/nv.nv' }, 'http://cdn/nv.nv'],
    ['no content type', { body: '{"d":4}' }, undefined],
    ['a 204 with a JSON type', { status: 204, headers: { 'Content-Type': 'application/json' } }, undefined],
  ])('reads %s', async (_, reply, expected) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    next = { status: 200, ...reply }
    await expect(client().news.all()).resolves.toEqual(expected)
    // Nothing was read that could fail: a 204 has no body to parse.
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('resolves a 200 with broken JSON with nothing and tells the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    next = { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"broken' }
    await expect(client().news.all()).resolves.toBeUndefined()
    expect(consoleError).toHaveBeenCalled()
  })

  it('gives the named reply header instead of the body', async () => {
    next = { status: 200, headers: { 'Content-Type': 'text/plain', 'X-Location': '/files/1' }, body: 'body' }
    await expect(send({ url: '/r', responseHeader: 'x-location' })).resolves.toBe('/files/1')
    await expect(send({ url: '/r', responseHeader: 'x-missing' })).resolves.toBe('body')
  })
})

describe('status check', () => {
  it.each([
    [400, 'Bad Request'],
    [401, 'Unauthorized'],
    [403, 'Forbidden'],
    [404, 'Not Found'],
    [500, 'Internal Server Error'],
    [502, 'Bad Gateway'],
    [503, 'Service Unavailable'],
  ])('rejects a %i with "%s"', async (status, message) => {
    next = { status, headers: { 'Content-Type': 'text/plain' }, body: 'service text' }
    const error = (await failure(client().news.all())) as ApiError
    expect(error).toBeInstanceOf(ApiError)
    expect(error).toMatchObject({ name: 'ApiError', message, status, body: 'service text', url: `${server.url}/api/v1/news` })
    expect(error.request).toMatchObject({ method: 'GET', url: '/api/v1/news' })
  })

  it('rejects any other failure status with the generic text and the indented body', async () => {
    next = {
      status: 409,
      statusText: 'Conflict',
      headers: { 'Content-Type': 'application/json' },
      body: '{"errors":["Table exists"]}',
    }
    const error = (await failure(client().news.all())) as ApiError
    expect(error.message).toBe(
      'Generic Error: status: 409; status text: Conflict; body: {\n  "errors": [\n    "Table exists"\n  ]\n}',
    )
    expect(error.body).toEqual({ errors: ['Table exists'] })
  })

  it('writes "unknown" for an empty status text and "undefined" for no body', async () => {
    next = { raw: 'HTTP/1.1 418 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n' }
    const error = (await failure(client().news.all())) as ApiError
    expect(error.message).toBe('Generic Error: status: 418; status text: unknown; body: undefined')
  })

  it('fails a success status that the request lists among its errors', async () => {
    const error = await failure(send({ url: '/ok', errors: { 200: 'not this one' } }))
    expect(error).toMatchObject({ name: 'ApiError', message: 'not this one', status: 200 })
  })

  it('passes a network failure on unchanged', async () => {
    const error = await failure(new ApiClient({ BASE: await closedAddress() }).default.getHealth())
    expect(error).toBeInstanceOf(TypeError)
    expect(error).not.toBeInstanceOf(ApiError)
  })
})

const OWN_401 = 'Returns **401** (Unauthorized)'
const OWN_403 = 'Returns **403** (Forbidden)'
const form = () => ({ file: new Blob(['x']) })

// Every operation: method, path and whether it lays its own 401 and 403 texts over the defaults.
const operations: [string, (api: ApiClient) => Promise<unknown>, string, boolean][] = [
  ['brands.getAllBrands', (api) => api.brands.getAllBrands(), 'GET /api/v1/brands', false],
  ['default.getHealth', (api) => api.default.getHealth(), 'GET /__health', false],
  ['default.testNvmram', (api) => api.default.testNvmram(form()), 'POST /nvram', false],
  ['default.get', (api) => api.default.get(), 'GET /', false],
  ['framework.create', (api) => api.framework.create(form()), 'POST /api/v1/framework', true],
  ['framework.getUpdate', (api) => api.framework.getUpdate('0'), 'GET /api/v1/framework/update/0', false],
  ['framework.download', (api) => api.framework.download('u-1'), 'GET /api/v1/framework/download/u-1', false],
  ['launcher.getLatestLauncher', (api) => api.launcher.getLatestLauncher(), 'GET /launcher/latest', false],
  ['news.all', (api) => api.news.all(), 'GET /api/v1/news', false],
  ['pinball.getActivePinballs', (api) => api.pinball.getActivePinballs(), 'GET /api/v1/pinball', false],
  ['pinball.createPinball', (api) => api.pinball.createPinball({}), 'POST /api/v1/pinball', true],
  ['pinball.getPinballBySlug', (api) => api.pinball.getPinballBySlug('afm'), 'GET /api/v1/pinball/slug/afm', false],
  ['pinball.getAllPinball', (api) => api.pinball.getAllPinball(), 'GET /api/v1/pinball/all', true],
  ['pinball.getPinball', (api) => api.pinball.getPinball(3), 'GET /api/v1/pinball/3', false],
  ['pinball.attachPinballFlyer', (api) => api.pinball.attachPinballFlyer(3, form()), 'POST /api/v1/pinball/3/flyer', true],
  [
    'pinball.getPinballLatestRelease',
    (api) => api.pinball.getPinballLatestRelease(3),
    'GET /api/v1/pinball/3/release/latest',
    true,
  ],
  ['pinball.createPinballRelease', (api) => api.pinball.createPinballRelease(3, {}), 'POST /api/v1/pinball/3/release', true],
  ['pinball.getPinballReleases', (api) => api.pinball.getPinballReleases(3), 'GET /api/v1/pinball/3/release', true],
  ['pinball.attachVpx', (api) => api.pinball.attachVpx(3, 9, {}), 'POST /api/v1/pinball/3/release/9/table', true],
  ['pinball.attachRom', (api) => api.pinball.attachRom(3, 9, {}), 'POST /api/v1/pinball/3/release/9/rom', true],
  ['pinball.attachNvram', (api) => api.pinball.attachNvram(3, 9, {}), 'POST /api/v1/pinball/3/release/9/nvram', true],
  ['pinball.getPinballScores', (api) => api.pinball.getPinballScores(3), 'GET /api/v1/pinball/3/scores', false],
  ['pinball.downloadPinball', (api) => api.pinball.downloadPinball('3'), 'GET /api/v1/pinball/3/download', true],
  ['pinball.getPinballNvram', (api) => api.pinball.getPinballNvram(3, '1.2'), 'GET /api/v1/pinball/3/download/1.2/nvram', true],
  [
    'pinball.postNvram',
    (api) => api.pinball.postNvram('3', { file: new Blob(['x']), release: '1' }),
    'POST /api/v1/pinball/3/score',
    true,
  ],
  ['questions.getAllQuestions', (api) => api.questions.getAllQuestions(), 'GET /api/v1/questions', false],
  ['user.register', (api) => api.user.register({}), 'POST /api/v1/user/register', false],
  ['user.login', (api) => api.user.login({ email: 'e', password: 'p' }), 'POST /api/v1/user/login', false],
  ['user.validateAccount', (api) => api.user.validateAccount({}), 'POST /api/v1/user/validate', false],
  ['user.userRequestPasswordReset', (api) => api.user.userRequestPasswordReset({}), 'POST /api/v1/user/request-password', false],
  ['user.me', (api) => api.user.me(), 'GET /api/v1/user/me', true],
  ['user.sendAvatar', (api) => api.user.sendAvatar(form()), 'POST /api/v1/user/me/avatar', true],
  ['user.logout', (api) => api.user.logout(), 'POST /api/v1/user/logout', true],
  ['user.isAdmin', (api) => api.user.isAdmin(), 'GET /api/v1/user/isAdmin', true],
]

describe('operations', () => {
  it('has all 34', () => {
    expect(new Set(operations.map(([name]) => name)).size).toBe(34)
  })

  it.each(operations)('%s: %s refuses 401 and 403 with its texts', async (_, call, route, ownTexts) => {
    for (const [status, own, generic] of [
      [401, OWN_401, 'Unauthorized'],
      [403, OWN_403, 'Forbidden'],
    ] as const) {
      next = { status }
      const error = await failure(call(client()))
      expect(error).toMatchObject({ name: 'ApiError', message: ownTexts ? own : generic })
      expect(`${lastRequest().method} ${lastRequest().url}`).toBe(route)
    }
  })

  it('gives getPinballLatestRelease its own 404 text, and others the default', async () => {
    next = { status: 404 }
    await expect(client().pinball.getPinballLatestRelease(3)).rejects.toThrow('Returns **404** (Not Found) as **text/plain**')
    await expect(client().pinball.getPinballReleases(3)).rejects.toThrow(/^Not Found$/)
  })
})

describe('cancellation', () => {
  it('aborts a pending request and ignores its end', async () => {
    next = { hang: true }
    const before = server.requests.length
    const request = client().news.all()
    const outcome = request.then(
      () => 'resolved',
      (error: unknown) => error,
    )
    await expect.poll(() => server.requests.length).toBe(before + 1)
    request.cancel()
    const error = await outcome
    expect(error).toBeInstanceOf(CancelError)
    expect(error).toMatchObject({ name: 'CancelError', message: 'Request aborted', isCancelled: true })
    expect(request.isCancelled).toBe(true)
    await expect.poll(() => lastRequest().closedEarly).toBe(true)
  })

  it('sends nothing when cancelled while the headers are being resolved', async () => {
    let giveToken!: (token: string) => void
    const token = new Promise<string>((resolve) => (giveToken = resolve))
    const before = server.requests.length
    const request = client({ TOKEN: () => token }).news.all()
    const outcome = request.catch((error: unknown) => error)
    request.cancel()
    giveToken('late')
    expect(await outcome).toBeInstanceOf(CancelError)
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(server.requests.length).toBe(before)
  })

  it('does nothing to a settled request', async () => {
    next = { status: 200, headers: { 'Content-Type': 'application/json' }, body: '[1]' }
    const request = client().news.all()
    await expect(request).resolves.toEqual([1])
    request.cancel()
    expect(request.isCancelled).toBe(false)
    await expect(request).resolves.toEqual([1])
  })
})

describe('CancellablePromise', () => {
  it('is tagged "Cancellable Promise" and settles only once', async () => {
    const promise = new CancellablePromise<number>((resolve, reject) => {
      resolve(1)
      reject(new Error('late'))
      resolve(2)
    })
    expect(Object.prototype.toString.call(promise)).toBe('[object Cancellable Promise]')
    await expect(promise).resolves.toBe(1)
  })

  it('runs the handlers in order, then rejects', async () => {
    const order: string[] = []
    let flags: { isResolved: boolean; isRejected: boolean; isCancelled: boolean } | undefined
    const promise = new CancellablePromise<number>((_resolve, _reject, onCancel) => {
      onCancel(() => order.push('first'))
      onCancel(() => order.push('second'))
      flags = onCancel
    })
    const outcome = promise.catch((error: unknown) => error)
    promise.cancel()
    promise.cancel()
    expect(order).toEqual(['first', 'second'])
    expect([flags?.isResolved, flags?.isRejected, flags?.isCancelled]).toEqual([false, false, true])
    expect(await outcome).toBeInstanceOf(CancelError)
  })

  it('stops at a handler that throws, warns, and does not reject', async () => {
    const consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const broken = new Error('handler broke')
    const later = vi.fn()
    let settle!: (value: number) => void
    const promise = new CancellablePromise<number>((resolve, _reject, onCancel) => {
      settle = resolve
      onCancel(() => {
        throw broken
      })
      onCancel(later)
    })
    const outcome = Promise.race([
      promise.then(
        () => 'settled',
        () => 'settled',
      ),
      new Promise((r) => setTimeout(() => r('pending'), 20)),
    ])
    promise.cancel()
    settle(1)
    expect(await outcome).toBe('pending')
    expect(consoleWarn).toHaveBeenCalledWith('Cancellation threw an error', broken)
    expect(later).not.toHaveBeenCalled()
    expect(promise.isCancelled).toBe(true)
  })
})
