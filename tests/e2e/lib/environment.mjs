// One end-to-end environment: a fresh HOME with its own data and temporary folders, an X server
// with a window manager, a session bus with its own keyring, the stand-in service, a fake
// Discord and WebKitWebDriver. Every process started here is stopped by its process id.
import { spawn, execFile, execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, existsSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { Session } from './webdriver.mjs'

export const repoRoot = resolve(new URL('../../..', import.meta.url).pathname)
export const launcherBinary = process.env.TILVEX_LAUNCHER ?? join(repoRoot, 'build/e2e/tilvex-pinball')
export const screenshotDir = process.env.TILVEX_SCREENSHOT_DIR ?? join(repoRoot, 'build/e2e/screenshots')

const children = []

/** A setting of the launcher's build, read from the CMake cache beside the binary. */
export function buildSetting(name) {
  const cache = readFileSync(join(dirname(launcherBinary), 'CMakeCache.txt'), 'utf8')
  const line = cache.split('\n').find((entry) => entry.startsWith(`${name}:`))
  if (!line) throw new Error(`${name} is not a setting of the build beside ${launcherBinary}`)
  return line.slice(line.indexOf('=') + 1)
}

function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
  child.output = ''
  child.stdout.on('data', (data) => { child.output += data })
  child.stderr.on('data', (data) => { child.output += data })
  children.push(child)
  return child
}

function waitForOutput(child, pattern, timeout = 20000) {
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`${child.spawnfile} did not print ${pattern}:\n${child.output}`)), timeout)
    const check = () => {
      const match = child.output.match(pattern)
      if (match) {
        clearTimeout(timer)
        resolvePromise(match)
      }
    }
    child.stdout.on('data', check)
    child.stderr.on('data', check)
    child.on('exit', () => { clearTimeout(timer); reject(new Error(`${child.spawnfile} ended:\n${child.output}`)) })
    check()
  })
}

/**
 * The TCP port that process `pid` listens on, read from its own sockets: a port chosen by the
 * process itself (port 0) cannot be taken by another in between, as a port handed to it could.
 */
function listeningPort(pid) {
  const sockets = new Set()
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target = ''
    try { target = readlinkSync(`/proc/${pid}/fd/${fd}`) } catch {}
    const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1]
    if (inode) sockets.add(inode)
  }
  for (const line of readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const [, local, , state, , , , , , inode] = line.trim().split(/\s+/)
    if (state === '0A' && sockets.has(inode)) return parseInt(local.split(':')[1], 16)
  }
  return null
}

/** Waits for `read` to give a value while `child` runs; an early end of `child` fails with its output. */
function whileRunning(child, read, what) {
  return waitUntil(() => {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${child.spawnfile} ended:\n${child.output}`)
    return read()
  }, { what })
}

async function waitForHttp(url, timeout = 20000) {
  const end = Date.now() + timeout
  for (;;) {
    try {
      const response = await fetch(url)
      if (response.status < 500) return
    } catch {}
    if (Date.now() > end) throw new Error(`${url} did not answer`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

/** Polls `condition` until it gives a truthy value, which it returns. */
export async function waitUntil(condition, { timeout = 20000, interval = 50, what = 'a condition' } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, interval))
  }
}

function busCall(env, ...args) {
  return new Promise((resolvePromise) => {
    execFile('dbus-send', ['--session', '--print-reply', ...args], { env }, (error, stdout) => resolvePromise(error ? null : stdout))
  })
}

/** Waits until the keyring daemon owns the Secret Service name and answers on it. */
async function waitForSecretService(env, keyring) {
  await waitUntil(async () => {
    if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended:\n${keyring.output}`)
    // Asked of the bus first: a call to an unowned name would start another daemon by activation.
    const owned = await busCall(env, '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets')
    if (!owned?.includes('boolean true')) return false
    // The default collection, unlocked: where the credential service keeps the token.
    const alias = await busCall(env, '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
      'org.freedesktop.Secret.Service.ReadAlias', 'string:default')
    const collection = alias?.match(/object path "([^"]+)"/)?.[1]
    if (!collection || collection === '/') return false
    const locked = await busCall(env, '--dest=org.freedesktop.secrets', collection,
      'org.freedesktop.DBus.Properties.Get', 'string:org.freedesktop.Secret.Collection', 'string:Locked')
    return locked?.includes('boolean false')
  }, { what: 'the Secret Service on the session bus' })
}

export async function startEnvironment({ service = true, discord = true, withWindowManager = true } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tilvex-e2e-'))
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    TMPDIR: join(home, 'tmp'),
    TILVEX_FAKE_ENGINE_LOG: join(home, 'engine-runs.log'),
    TILVEX_STANDIN_DIR: '/tmp/tilvex-standin',
    NO_AT_BRIDGE: '1',
  }
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.TMPDIR]) mkdirSync(dir, { recursive: true })
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 })

  // Xvfb takes the first free display itself and names it once it accepts connections.
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { env, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] })
  let displayText = ''
  xvfb.stdio[3].on('data', (data) => { displayText += data })
  const display = await whileRunning(xvfb, () => /^(\d+)\n/.exec(displayText)?.[1], 'Xvfb to name its display')
  env.DISPLAY = `:${display}`
  if (withWindowManager) start('openbox', [], { env })

  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env })
  env.DBUS_SESSION_BUS_ADDRESS = (await waitForOutput(bus, /(unix:[^\n]+)/))[1].trim()
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], { env, stdio: ['pipe', 'pipe', 'pipe'] })
  keyring.stdin.end('pw')
  keyring.output = ''
  keyring.stdout.on('data', (d) => { keyring.output += d })
  children.push(keyring)
  await waitForSecretService(env, keyring)

  let standIn = null
  if (service) {
    standIn = start('node', [join(repoRoot, 'tests/service/server.mjs')], { env })
    // Its own word that it listens: an answer on the port could come from another's stand-in.
    await waitForOutput(standIn, new RegExp(`ready \\(pid ${standIn.pid}\\)`))
  }

  let fakeDiscord = null
  const discordLog = join(home, 'discord-frames.jsonl')
  if (discord) {
    fakeDiscord = start('node', [join(repoRoot, 'tests/fakes/fake-discord.mjs'), discordLog, join(env.XDG_RUNTIME_DIR, 'discord-ipc-0')], { env })
    await waitForOutput(fakeDiscord, /ready/)
  }

  const driver = start('WebKitWebDriver', ['--port=0'], { env })
  const driverPort = await whileRunning(driver, () => listeningPort(driver.pid), 'WebKitWebDriver to listen')
  await waitForHttp(`http://127.0.0.1:${driverPort}/status`)

  const environment = {
    home, env, display, discordLog,
    driverUrl: `http://127.0.0.1:${driverPort}`,
    appData: join(env.XDG_DATA_HOME, 'net.tilvex.client'),
    session: null,
    /** What the launchers of this environment wrote to standard output and error (WebKitWebDriver hands it on). */
    launcherOutput() {
      return driver.output
    },
    async launch() {
      this.session = await Session.create(this.driverUrl, {
        browserName: 'tilvex-pinball',
        'webkitgtk:browserOptions': { binary: launcherBinary, args: [] },
      })
      return this.session
    },
    settings() {
      const file = join(this.appData, 'settings.store')
      return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null
    },
    discordFrames() {
      if (!existsSync(discordLog)) return []
      return readFileSync(discordLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    },
    engineRuns() {
      const file = env.TILVEX_FAKE_ENGINE_LOG
      if (!existsSync(file)) return []
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    },
    async control(path, body) {
      const response = await fetch(`http://127.0.0.1:8787/__control/${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      const text = await response.text()
      return text ? JSON.parse(text) : null
    },
    /** Saves the page (through WebDriver) and the whole X screen as PNGs in the build folder. */
    async screenshot(name) {
      mkdirSync(screenshotDir, { recursive: true })
      if (this.session) {
        try { writeFileSync(join(screenshotDir, `${name}.png`), await this.session.screenshotPng()) } catch {}
      }
      try { execFileSync('import', ['-window', 'root', join(screenshotDir, `${name}-screen.png`)], { env }) } catch {}
    },
    async closeLauncher() {
      if (this.session) {
        try { await this.session.delete() } catch {}
        this.session = null
      }
    },
    async stop() {
      await this.closeLauncher()
      await stopAllAndWait()
    },
  }
  return environment
}

/** Stops every process started here and waits for each to end, so the next environment finds its ports free. */
async function stopAllAndWait(timeout = 10000) {
  const ending = children.filter((child) => child.exitCode === null && child.signalCode === null)
    .map((child) => new Promise((resolvePromise) => {
      child.once('exit', resolvePromise)
      const timer = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL') } catch {} }, timeout)
      child.once('exit', () => clearTimeout(timer))
    }))
  stopAll()
  await Promise.all(ending)
}

export function stopAll() {
  while (children.length) {
    const child = children.pop()
    try { process.kill(child.pid, 'SIGTERM') } catch {}
  }
}

process.on('exit', stopAll)
