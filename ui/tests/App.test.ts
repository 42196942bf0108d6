import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import App from '@/App.vue'
import type { InstalledTable } from '@/api/models'
import { loadSession } from '@/composables/useAuth'
import { RouteName } from '@/router'
import { useTablesStore } from '@/stores/tables'
import { FakeHost } from './support/fakeHost'
import { deferred, FakeService, json } from './support/fakeService'
import { loadRouteViews, mountWithApp, testRouter } from './support/mount'

let host: FakeHost
let service: FakeService

// The views that the routes load lazily are imported before the tests, not inside their waits.
beforeAll(() => loadRouteViews())

beforeEach(async () => {
  host = new FakeHost().install()
  service = new FakeService()
    .on('GET /__health', () => json(200, {}))
    .on('GET /api/v1/framework/update/0', () => json(200, []))
    .install()
  localStorage.clear()
  await loadSession()
  host.calls.length = 0
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function mountApp(path = '/') {
  const router = testRouter()
  await router.push(path)
  return mountWithApp(App, router)
}

const DRAG = 'data-tilvex-drag-region'

describe('title bar', () => {
  it('holds the title, a spacer and the three buttons, the bar and spacer being drag regions', async () => {
    const { wrapper } = await mountApp()
    const bar = wrapper.find('.app__bar')
    expect(bar.element.tagName).toBe('HEADER')
    expect(bar.attributes()).toHaveProperty(DRAG)
    const parts = [...bar.element.children]
    expect(parts.map((part) => part.className.split(' ')[0])).toEqual([
      'app__title',
      'va-spacer',
      'va-button',
      'va-button',
      'va-button',
    ])
    expect(parts[0].textContent).toBe(' Tilvex Pinball ')
    expect(parts[1].hasAttribute(DRAG)).toBe(true)
    expect(parts.slice(2).map((button) => button.textContent?.trim())).toEqual(['remove', 'crop_square', 'close'])
    // A press inside a button must never reach the host's drag handling.
    for (const button of parts.slice(2)) {
      expect([button, ...button.querySelectorAll('*')].some((element) => element.hasAttribute(DRAG))).toBe(false)
    }
    await flushPromises()
  })

  async function press(wrapper: VueWrapper, icon: string): Promise<void> {
    const button = wrapper.findAll('.app__bar button').find((candidate) => candidate.text() === icon)
    await button?.trigger('click')
    await flushPromises()
  }

  it.each([
    ['remove', false, ['plugin:window|minimize']],
    ['crop_square', false, ['plugin:window|is_maximized', 'plugin:window|maximize']],
    ['crop_square', true, ['plugin:window|is_maximized', 'plugin:window|unmaximize']],
    ['close', false, ['plugin:window|close']],
  ])('"%s" on a window maximized=%s makes the window calls %j', async (icon, maximized, calls) => {
    const { wrapper } = await mountApp()
    await flushPromises()
    host.maximized = maximized
    host.calls.length = 0
    await press(wrapper, icon)
    const windowCalls = host.calls.filter(({ cmd }) => cmd.startsWith('plugin:window|'))
    expect(windowCalls).toEqual(calls.map((cmd) => ({ cmd, args: { label: 'main' } })))
  })

  it('passes over a failing window call', async () => {
    host.fail('plugin:window|is_maximized', 'no window')
    const { wrapper } = await mountApp()
    await press(wrapper, 'crop_square')
    expect(host.commands()).not.toContain('plugin:window|maximize')
  })
})

describe('on mounting', () => {
  it('shows "In Main Menu" in Discord and loads the installed tables by name', async () => {
    host.store.set('tables', [
      { id: 2, name: 'b' },
      { id: 1, name: 'a' },
    ] as InstalledTable[])
    await mountApp()
    await flushPromises()
    expect(host.callsOf('update_discord_presence')).toEqual([{ details: 'In Main Menu', stateText: '', image: '' }])
    expect(useTablesStore().installedTables.map((table) => table.name)).toEqual(['a', 'b'])
  })

  it('goes on when presence and the table list fail', async () => {
    host.fail('update_discord_presence', 'no Discord').fail('plugin:store|get', 'store unavailable')
    const { wrapper, router } = await mountApp()
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.LOGIN)
    expect(useTablesStore().installedTables).toEqual([])
    await expect.poll(() => wrapper.find('.login-view').exists()).toBe(true)
  })
})

describe('content area', () => {
  it('shows the start-up view whatever the route until the start-up is complete', async () => {
    const health = deferred<Response>()
    service.on('GET /__health', () => health.promise)
    const { wrapper, router } = await mountApp('/login')
    await flushPromises()
    expect(wrapper.find('.startup-view').exists()).toBe(true)
    expect(wrapper.find('.login-view').exists()).toBe(false)
    health.resolve(json(200, {}))
    await expect.poll(() => wrapper.find('.login-view').exists()).toBe(true)
    expect(wrapper.find('.startup-view').exists()).toBe(false)
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
  })

  it('runs the start-up tasks once per page load and replaces the route only once', async () => {
    const { wrapper, router } = await mountApp('/')
    const replace = vi.spyOn(router, 'replace')
    await expect.poll(() => wrapper.find('.login-view').exists()).toBe(true)
    await new Promise((resolve) => setTimeout(resolve, 50))
    await flushPromises()
    expect(service.requestsTo('GET /__health')).toHaveLength(1)
    expect(host.callsOf('plugin:updater|check')).toHaveLength(1)
    expect(replace).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
  })

  it('shows an empty area for an address that matches no route', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { wrapper, router } = await mountApp('/')
    await expect.poll(() => wrapper.find('.login-view').exists()).toBe(true)
    await router.push('/nowhere')
    await flushPromises()
    expect(wrapper.find('.app__content').element.children).toHaveLength(0)
    expect(wrapper.find('.app__bar').exists()).toBe(true)
  })
})
