// The host and service stand-ins of the table flows: an application data folder held in memory
// behind the fs commands, the native commands of install and play, and a service that also keeps
// the multipart forms it receives.
import { enableAutoUnmount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { afterEach, vi } from 'vitest'
import type { User } from '@/api/models'
import { useAuth } from '@/composables/useAuth'
import { FakeHost, type Args } from './fakeHost'
import { FakeService } from './fakeService'
import { mountWithApp, testRouter } from './mount'

export const ALICE: User = { username: 'alice', email: 'alice@tilvex.test', uuid: 'u-alice' }
export const BOB: User = { username: 'bob', email: 'bob@tilvex.test', uuid: 'u-bob' }

const text = new TextEncoder()
const untext = new TextDecoder()
export const bytes = (value: string): Uint8Array<ArrayBuffer> => text.encode(value) as Uint8Array<ArrayBuffer>

function requireAppData(options: Args, key = 'baseDir'): void {
  if (options?.[key] !== 14) throw `forbidden path: not relative to the application data folder (${JSON.stringify(options)})`
}

export class TableHost extends FakeHost {
  /** The application data folder: relative path → content. */
  readonly files = new Map<string, Uint8Array>()
  /** What the engine does to the files during a game (by default: nothing). */
  game: (args: Args) => unknown = () => null

  constructor() {
    super()
    this.on('plugin:fs|exists', ({ path, options }) => {
      requireAppData(options)
      return this.files.has(path)
    })
    this.on('plugin:fs|copy_file', ({ fromPath, toPath, options }) => {
      requireAppData(options, 'fromPathBaseDir')
      requireAppData(options, 'toPathBaseDir')
      const source = this.files.get(fromPath)
      if (!source) throw `failed to copy ${fromPath}: No such file or directory (os error 2)`
      this.files.set(toPath, source.slice())
      return null
    })
    this.on('plugin:fs|write_file', ({ path, options, content }) => {
      requireAppData(options)
      this.files.set(path, Uint8Array.from(content as number[]))
      return null
    })
    this.on('run_vpx', (args) => this.game(args))
    // The native core reads the NVRAM named by the ROM's stem: the name up to its last dot.
    this.on('get_rom_file', ({ romFile }) => {
      const stem = /^(.+)\.[^.]*$/.exec(romFile)?.[1] ?? romFile
      return Array.from(this.files.get(`framework/VPinMame/nvram/${stem}.nv`) ?? [])
    })
    this.on('call_vp_install_table', () => null)
  }

  text(path: string): string | undefined {
    const content = this.files.get(path)
    return content && untext.decode(content)
  }

  /** Raw-body calls reach the handlers with their headers decoded, as the host's fs service reads them. */
  override install(): this {
    super.install()
    const bridge = window.__TILVEX_HOST__!
    const inner = bridge.invoke.bind(bridge)
    bridge.invoke = async <T>(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<T> => {
      if (!(args instanceof Uint8Array)) return inner<T>(cmd, args as Args, options)
      const headers = options?.headers ?? {}
      const decoded = {
        path: headers.path === undefined ? undefined : decodeURIComponent(headers.path),
        options: headers.options === undefined ? undefined : JSON.parse(headers.options),
        content: Array.from(args),
      }
      return inner<T>(cmd, decoded)
    }
    return this
  }
}

export interface ReceivedForm {
  path: string
  authorization: string | null
  fields: Record<string, string>
  /** The file parts: their name as sent (the page gives none, so the platform's default) and media type. */
  files: Record<string, { name: string; type: string; content: string }>
}

/** A service that also records each multipart form it receives, read the way a server would. */
export class TableService extends FakeService {
  readonly forms: ReceivedForm[] = []

  override install(): this {
    super.install()
    const inner = globalThis.fetch
    vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
      if (init.body instanceof FormData) {
        const form: ReceivedForm = {
          path: new URL(input).pathname,
          authorization: new Headers(init.headers).get('Authorization'),
          fields: {},
          files: {},
        }
        for (const [name, value] of init.body.entries()) {
          if (typeof value === 'string') form.fields[name] = value
          else form.files[name] = { name: value.name, type: value.type, content: await value.text() }
        }
        this.forms.push(form)
      }
      return inner(input, init)
    })
    return this
  }
}

/** Signs `user` in for the flows that read the session (null: no user record). */
export function signIn(user: User | null, token = 'token-1'): void {
  const auth = useAuth()
  auth.token.value = token
  auth.user.value = user
}

/** Runs a composable inside a mounted component with the interface's plugins. */
export function withSetup<T>(composable: () => T): T {
  let result: T | undefined
  mountWithApp(
    defineComponent({
      setup() {
        result = composable()
        return () => h('div')
      },
    }),
    testRouter(),
  )
  return result as T
}

/** The texts of the toasts on the page. */
export function toastTexts(): string[] {
  return Array.from(document.querySelectorAll('.va-toast .va-toast__content')).map((toast) => toast.textContent?.trim() ?? '')
}

// jsdom lays nothing out and has no ResizeObserver, which the UI kit's tabs and collapse use.
class NoResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

export function stubLayout(): void {
  vi.stubGlobal('ResizeObserver', NoResizeObserver)
}

/** After each test of the file: unmounts what it mounted, empties the page and undoes its stubs and spies. */
export function cleanUpAfterEach(): void {
  enableAutoUnmount(afterEach)
  afterEach(() => {
    document.body.innerHTML = ''
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })
}

// The web view's blobs have stream(), by which the service client tells a file part from a value;
// jsdom's lack it.
if (typeof Blob.prototype.stream !== 'function') {
  Blob.prototype.stream = function stream(this: Blob) {
    return new ReadableStream<Uint8Array<ArrayBuffer>>({
      start: async (controller) => {
        controller.enqueue(new Uint8Array(await this.arrayBuffer()))
        controller.close()
      },
    })
  }
}

/** The analytics tracker's global, recording what is sent. */
export function installTracker(): { events: [string, unknown][] } {
  const events: [string, unknown][] = []
  vi.stubGlobal('umami', { track: (name: string, data: unknown) => events.push([name, data]), identify: () => {} })
  return { events }
}
