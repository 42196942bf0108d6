// A stand-in for the native host at the bridge object's `invoke`: commands travel as JSON, as they
// do through the real bridge, and each service keeps the little state the interface relies on.
import type { HostBridge, HostChannel } from '@/host/bridge'
import type { CommandArgs, CommandName } from '@/host/commands'

// Loose on purpose: each handler takes the keys of its own command.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Args = any
export type Handler = (args: Args) => unknown

/** What a test names: one of the launcher's native commands, or a call of a host service. */
export type HostCommand = CommandName | `plugin:${string}|${string}`
/** The arguments of a native command as the interface sends them; service calls stay loose. */
export type ArgsOf<C extends HostCommand> = C extends CommandName ? CommandArgs<C> : Args

export interface HostCall {
  cmd: string
  /** The arguments as they travel: JSON, with channels as their reference text. */
  args: Args
}

export const APP_DATA = '/home/player/.local/share/net.tilvex.client'
export const TEMP = '/tmp'
const STORE_RID = 7

export class FakeHost {
  readonly calls: HostCall[] = []
  readonly handlers = new Map<string, Handler>()
  readonly channels = new Map<number, HostChannel>()
  readonly store = new Map<string, unknown>()
  storeLoads = 0
  token: string | null = null
  maximized = false

  constructor() {
    this.on('plugin:store|load', () => {
      this.storeLoads += 1
      return STORE_RID
    })
    this.on('plugin:store|has', ({ rid, key }) => this.withStore(rid, () => this.store.has(key)))
    this.on('plugin:store|get', ({ rid, key }) =>
      this.withStore(rid, () => [this.store.has(key) ? this.store.get(key) : null, this.store.has(key)]),
    )
    this.on('plugin:store|set', ({ rid, key, value }) => this.withStore(rid, () => void this.store.set(key, value)))
    this.on('plugin:store|save', ({ rid }) => this.withStore(rid, () => null))
    this.on('plugin:store|clear', ({ rid }) => this.withStore(rid, () => void this.store.clear()))
    this.on('plugin:path|resolve_directory', ({ directory }) => {
      if (directory === 14) return APP_DATA
      if (directory === 12) return TEMP
      throw `unknown base directory ${directory}`
    })
    this.on('plugin:path|join', ({ paths }) => (paths as string[]).join('/'))
    this.on('plugin:credential|set_token', ({ token }) => void (this.token = token))
    this.on('plugin:credential|get_token', () => this.token)
    this.on('plugin:credential|delete_token', () => void (this.token = null))
    this.on('plugin:window|minimize', () => null)
    this.on('plugin:window|is_maximized', () => this.maximized)
    this.on('plugin:window|maximize', () => void (this.maximized = true))
    this.on('plugin:window|unmaximize', () => void (this.maximized = false))
    this.on('plugin:window|close', () => null)
    this.on('plugin:updater|check', () => null)
    this.on('plugin:updater|download_and_install', () => null)
    this.on('plugin:process|restart', () => null)
    this.on('plugin:shell|open', () => null)
    this.on('plugin:upload|download', () => null)
    this.on('call_vp_setup_update', () => null)
    this.on('update_discord_presence', () => null)
  }

  /** Replaces the handler of one command; a handler that throws makes the call reject with that value. */
  on<C extends HostCommand>(cmd: C, handler: (args: ArgsOf<C>) => unknown): this {
    this.handlers.set(cmd, handler as Handler)
    return this
  }

  /** Makes one command reject with the host's plain error text. */
  fail(cmd: HostCommand, text: string): this {
    return this.on(cmd, () => {
      throw text
    })
  }

  callsOf<C extends HostCommand>(cmd: C): ArgsOf<C>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args as ArgsOf<C>)
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd)
  }

  /** The channel that a call passed, by its travelling reference. */
  channel<T>(reference: string): HostChannel<T> {
    const id = Number(/^__CHANNEL__:(\d+)$/.exec(reference)?.[1])
    const channel = this.channels.get(id)
    if (!channel) throw new Error(`no channel ${reference}`)
    return channel as HostChannel<T>
  }

  install(): this {
    window.__TILVEX_HOST__ = this.bridge()
    return this
  }

  private withStore<T>(rid: number, action: () => T): T {
    if (rid !== STORE_RID) throw `unknown store resource ${rid}`
    return action()
  }

  private bridge(): HostBridge {
    const host = this.channels
    let nextId = 1
    class Channel<T> implements HostChannel<T> {
      readonly id = nextId++
      constructor(public onmessage: (message: T) => void = () => {}) {
        host.set(this.id, this as HostChannel)
      }
      toJSON(): string {
        return `__CHANNEL__:${this.id}`
      }
    }
    return {
      label: 'main',
      Channel: Channel as HostBridge['Channel'],
      listen: () => () => {},
      invoke: async <T>(cmd: string, args?: unknown): Promise<T> => {
        const sent = JSON.parse(JSON.stringify(args ?? {}))
        this.calls.push({ cmd, args: sent })
        const handler = this.handlers.get(cmd)
        if (!handler) throw cmd.startsWith('plugin:') ? `Command ${cmd} not allowed by ACL` : `Command ${cmd} not found`
        return (await handler(sent)) as T
      },
    }
  }
}

/** Emits download progress on the channel of a "plugin:upload|download" call. */
export function emitProgress(host: FakeHost, args: Args, progressTotal: number, total: number): void {
  host.channel(args.onProgress).onmessage({ progress: 0, progressTotal, total, transferSpeed: 0 })
}
