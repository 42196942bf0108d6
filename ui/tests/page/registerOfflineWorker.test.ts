import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { registerOfflineWorker } from '@/page/registerOfflineWorker'

// The window library is replaced by a recorder; the worker itself is tested in Chromium.
const workboxes = vi.hoisted(() => [] as FakeWorkbox[])
const registerFailure = vi.hoisted(() => ({ error: undefined as unknown }))

interface FakeWorkbox {
  script: string
  options: unknown
  listeners: Map<string, (event: Record<string, unknown>) => void>
  registrations: unknown[]
}

vi.mock('workbox-window', () => ({
  Workbox: class {
    readonly record: FakeWorkbox
    constructor(script: string, options: unknown) {
      this.record = { script, options, listeners: new Map(), registrations: [] }
      workboxes.push(this.record)
    }
    addEventListener(type: string, listener: (event: Record<string, unknown>) => void): void {
      this.record.listeners.set(type, listener)
    }
    async register(options: unknown): Promise<void> {
      this.record.registrations.push(options)
      if (registerFailure.error) throw registerFailure.error
    }
  },
}))

const reload = vi.fn()

interface NodeProcess {
  on(event: 'unhandledRejection', listener: (reason: unknown) => void): void
  off(event: 'unhandledRejection', listener: (reason: unknown) => void): void
}
const nodeProcess = (globalThis as unknown as { process: NodeProcess }).process

beforeEach(() => {
  workboxes.length = 0
  registerFailure.error = undefined
  reload.mockClear()
  vi.stubGlobal('location', { ...window.location, reload })
})

afterEach(() => {
  vi.unstubAllGlobals()
  delete (navigator as { serviceWorker?: unknown }).serviceWorker
})

function offerServiceWorkers(): void {
  Object.defineProperty(navigator, 'serviceWorker', { value: {}, configurable: true })
}

describe('offline worker registration', () => {
  it('does nothing where the platform offers no service workers', async () => {
    registerOfflineWorker()
    await flushPromises()
    expect(workboxes).toEqual([])
  })

  it('registers "/sw.js" for the whole site as a classic script, at once', async () => {
    offerServiceWorkers()
    registerOfflineWorker()
    await expect.poll(() => workboxes).toHaveLength(1)
    await flushPromises()
    expect(workboxes[0].script).toBe('/sw.js')
    expect(workboxes[0].options).toEqual({ scope: '/', type: 'classic' })
    expect(workboxes[0].registrations).toEqual([{ immediate: true }])
    expect([...workboxes[0].listeners.keys()]).toEqual(['activated'])
  })

  it.each([
    ['the first installation', { isUpdate: false, isExternal: false }, false],
    ['a changed worker replacing the one in control', { isUpdate: true, isExternal: false }, true],
    ['a worker found by the platform or another page', { isUpdate: false, isExternal: true }, true],
  ])('on "activated" by %s reloads=%s', async (_, event, reloads) => {
    offerServiceWorkers()
    registerOfflineWorker()
    await expect.poll(() => workboxes).toHaveLength(1)
    workboxes[0].listeners.get('activated')?.(event)
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0)
  })

  it('passes a refused registration over without a message', async () => {
    const consoleSpies = [vi.spyOn(console, 'error'), vi.spyOn(console, 'warn'), vi.spyOn(console, 'log')]
    const unhandled = vi.fn()
    nodeProcess.on('unhandledRejection', unhandled)
    offerServiceWorkers()
    registerFailure.error = new TypeError('must be called with a script URL whose protocol is either HTTP or HTTPS')
    registerOfflineWorker()
    await expect.poll(() => workboxes).toHaveLength(1)
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 0))
    nodeProcess.off('unhandledRejection', unhandled)
    expect(unhandled).not.toHaveBeenCalled()
    for (const spy of consoleSpies) expect(spy).not.toHaveBeenCalled()
    expect(reload).not.toHaveBeenCalled()
  })
})
