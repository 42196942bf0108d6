// The one door to the native host: the bridge object that the host's document-start script
// puts on the page. Nothing else in the interface touches window.__TILVEX_HOST__.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer | number[]

export interface InvokeOptions {
  headers?: Record<string, string>
}

export interface HostChannel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void
  toJSON(): string
}

export interface HostBridge {
  readonly label: string
  invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => HostChannel<T>
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void
}

declare global {
  interface Window {
    __TILVEX_HOST__?: HostBridge
  }
}

function bridge(): HostBridge {
  const host = window.__TILVEX_HOST__
  if (!host) throw 'the launcher host is not available on this page'
  return host
}

/** Calls a command or a host service; rejects with the host's plain error text. */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  try {
    return bridge().invoke<T>(cmd, args ?? {}, options)
  } catch (error) {
    return Promise.reject(error)
  }
}

/** A progress channel whose messages arrive in the order the host sent them. */
export function createChannel<T = unknown>(onmessage?: (message: T) => void): HostChannel<T> {
  const host = bridge()
  return new host.Channel<T>(onmessage)
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen<T>(event, handler)
}

/** The label of the window that this page runs in ("main"). */
export function windowLabel(): string {
  return bridge().label
}
