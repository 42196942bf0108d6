// A small W3C WebDriver client over fetch: enough to drive the launcher through WebKitWebDriver.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  static async create(base, capabilities) {
    const reply = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } })
    return new Session(base, reply.sessionId)
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body)
  }

  url() { return this.command('GET', '/url') }
  title() { return this.command('GET', '/title') }
  navigate(url) { return this.command('POST', '/url', { url }) }
  execute(script, ...args) { return this.command('POST', '/execute/sync', { script, args }) }
  executeAsync(script, ...args) { return this.command('POST', '/execute/async', { script, args }) }
  async screenshotPng() { return Buffer.from(await this.command('GET', '/screenshot'), 'base64') }
  windowRect() { return this.command('GET', '/window/rect') }

  /** Calls the host bridge's invoke from the page; resolves {ok, value} or {ok: false, error}. */
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__TILVEX_HOST__.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }))`,
      cmd,
      args,
    )
  }

  async find(css) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: css })
    return new Element(this, found[ELEMENT])
  }

  async findAll(css) {
    const found = await this.command('POST', '/elements', { using: 'css selector', value: css })
    return found.map((entry) => new Element(this, entry[ELEMENT]))
  }

  /** Waits until `predicate` (an async function) returns a truthy value, and returns it. */
  async waitFor(predicate, { timeout = 30000, interval = 200, what = 'condition' } = {}) {
    const end = Date.now() + timeout
    let last
    for (;;) {
      try {
        const value = await predicate()
        if (value) return value
      } catch (error) {
        last = error
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
      await new Promise((resolve) => setTimeout(resolve, interval))
    }
  }

  async waitForPath(path, options = {}) {
    return this.waitFor(async () => new URL(await this.url()).pathname === path, { what: `route ${path}`, ...options })
  }

  async waitForText(css, text, options = {}) {
    return this.waitFor(async () => {
      for (const element of await this.findAll(css)) if ((await element.text()).includes(text)) return element
      return null
    }, { what: `"${text}" in ${css}`, ...options })
  }

  delete() { return this.command('DELETE', '') }
}

export class Element {
  constructor(session, id) {
    this.session = session
    this.id = id
  }
  click() { return this.session.command('POST', `/element/${this.id}/click`, {}) }
  text() { return this.session.command('GET', `/element/${this.id}/text`) }
  type(text) { return this.session.command('POST', `/element/${this.id}/value`, { text }) }
  clear() { return this.session.command('POST', `/element/${this.id}/clear`, {}) }
  attribute(name) { return this.session.command('GET', `/element/${this.id}/attribute/${name}`) }
  displayed() { return this.session.command('GET', `/element/${this.id}/displayed`) }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  const reply = text ? JSON.parse(text) : {}
  if (!response.ok) {
    const error = reply.value || {}
    throw new WebDriverError(`${method} ${path}: ${error.error || response.status} ${error.message || text}`)
  }
  return reply.value === undefined ? reply : reply.value
}
