import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, RouterView, type Router } from 'vue-router'
import { loadSession } from '@/composables/useAuth'
import { createAppRouter, RouteName } from '@/router'
import { FakeHost } from '../support/fakeHost'
import { FakeService, json } from '../support/fakeService'
import { loadRouteViews, mountWithApp } from '../support/mount'

const user = { username: 'alice', email: 'alice@tilvex.test', uuid: 'u-1' }
const TAB_LABELS = ['Home', 'Table Store', 'Solo Play', 'Settings', 'How-to Play / FAQ']

let host: FakeHost
let service: FakeService

// The shell is a route component: it shows its children through the app's outlet as in the page.
const Root = defineComponent({ render: () => h(RouterView) })

// jsdom lays nothing out and has no ResizeObserver, which the UI kit's tabs and collapse use.
class NoResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

// The views that the routes load lazily are imported before the tests, not inside their waits.
beforeAll(() => loadRouteViews())

beforeEach(async () => {
  vi.stubGlobal('ResizeObserver', NoResizeObserver)
  host = new FakeHost().install()
  host.token = 'session-token'
  service = new FakeService()
    .on('GET /api/v1/news', () => json(200, [{ id: 1, title: 'Hello', created_at: '2024-05-01', content: '<p>n</p>' }]))
    .on('GET /api/v1/pinball', () => json(200, [{ id: 1, name: 'Attack from Mars', brand: { name: 'Bally' }, year: 1995 }]))
    .on('GET /api/v1/questions', () => json(200, []))
    .on('GET /api/v1/pinball/1', () => json(200, { id: 1, name: 'Attack from Mars', brand: { name: 'Bally' }, year: 1995 }))
    .on('GET /api/v1/pinball/1/scores', () => json(200, []))
    .on('GET /api/v1/pinball/3', () => json(200, { id: 3, name: 'Black Hole', brand: { name: 'Gottlieb' }, year: 1981 }))
    .on('GET /api/v1/pinball/3/scores', () => json(200, []))
    .install()
  localStorage.clear()
  localStorage.setItem('user', JSON.stringify(user))
  await loadSession()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function openShell(path: string): Promise<{ wrapper: VueWrapper; router: Router }> {
  // The real route table: the shell's own child views are what these tests are about.
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const mounted = mountWithApp(Root, router)
  await flushPromises()
  return mounted
}

const tabs = (wrapper: VueWrapper) => wrapper.findAll('.va-tab')
const markedTabs = (wrapper: VueWrapper) =>
  tabs(wrapper)
    .filter((tab) => tab.attributes('aria-selected') === 'true')
    .map((tab) => tab.text())

/** Clicks a tab and waits for the navigation it starts (a view's first visit loads its module). */
async function chooseTab(wrapper: VueWrapper, label: string): Promise<void> {
  const router = wrapper.vm.$router
  const navigated = new Promise<void>((resolve) => {
    const stop = router.afterEach(() => {
      stop()
      resolve()
    })
  })
  const tab = tabs(wrapper).find((candidate) => candidate.text() === label)
  if (!tab) throw new Error(`no tab ${label}`)
  await tab.trigger('click')
  await navigated
  await flushPromises()
}

describe('signed-in shell', () => {
  it('shows the five tabs in order, the content area and the sidebar parts in order', async () => {
    const { wrapper } = await openShell('/desktop/home')
    expect(tabs(wrapper).map((tab) => tab.text())).toEqual(TAB_LABELS)
    const main = wrapper.find('.desktop > .desktop__main')
    expect([...main.element.children].map((part) => part.classList.contains('desktop__content'))).toEqual([true, false])
    const sidebar = main.find('.desktop__sidebar')
    expect(sidebar.classes()).toContain('va-accordion')
    const parts = [...sidebar.element.children].map((part) => part.className.split(' ')[0])
    expect(parts).toEqual(['profile-card', 'va-divider', 'va-collapse', 'desktop-version'])
    expect(wrapper.find('.desktop__content .desktop-home').exists()).toBe(true)
  })

  it.each([
    ['/desktop/home', ['Home']],
    ['/desktop/store', ['Table Store']],
    ['/desktop/play', ['Solo Play']],
    ['/desktop/settings', ['Settings']],
    ['/desktop/tutorials', ['How-to Play / FAQ']],
    ['/desktop/table/3?from=store', []],
    ['/desktop', []],
  ])('entered at %s marks %j', async (path, marked) => {
    const { wrapper } = await openShell(path)
    expect(markedTabs(wrapper)).toEqual(marked)
  })

  it('shows an empty content area at "/desktop" itself', async () => {
    const { wrapper } = await openShell('/desktop')
    expect(wrapper.find('.desktop__content').element.children).toHaveLength(0)
    expect(service.requests).toEqual([])
  })

  it.each([
    ['Home', RouteName.DESKTOP_HOME],
    ['Table Store', RouteName.DESKTOP_STORE],
    ['Solo Play', RouteName.DESKTOP_PLAY],
    ['Settings', RouteName.DESKTOP_SETTINGS],
    ['How-to Play / FAQ', RouteName.DESKTOP_TUTORIALS],
  ])('choosing "%s" opens the route %s and marks the tab', async (label, name) => {
    const { wrapper, router } = await openShell('/desktop/table/3')
    await chooseTab(wrapper, label)
    expect(router.currentRoute.value.name).toBe(name)
    expect(markedTabs(wrapper)).toEqual([label])
  })

  it('keeps the mark when navigation goes around the tab bar, and the still-marked tab leads back', async () => {
    const { wrapper, router } = await openShell('/desktop/store')
    await router.push('/desktop/table/1?from=store')
    await flushPromises()
    expect(markedTabs(wrapper)).toEqual(['Table Store'])
    await router.push({ name: RouteName.DESKTOP_PLAY })
    await flushPromises()
    expect(markedTabs(wrapper)).toEqual(['Table Store'])

    await router.push('/desktop/table/1?from=store')
    await flushPromises()
    await chooseTab(wrapper, 'Table Store')
    expect(router.currentRoute.value.fullPath).toBe('/desktop/store')
  })

  it('choosing the tab of the route already shown stays there without an error', async () => {
    const errors = vi.spyOn(console, 'error')
    const { wrapper, router } = await openShell('/desktop/home')
    await chooseTab(wrapper, 'Home')
    expect(router.currentRoute.value.fullPath).toBe('/desktop/home')
    expect(errors).not.toHaveBeenCalled()
  })

  it('keeps each view alive: coming back to a tab shows it as it was, without a new request', async () => {
    const { wrapper } = await openShell('/desktop/home')
    for (const label of ['Table Store', 'Solo Play', 'Home', 'Table Store', 'Home', 'Solo Play', 'Table Store']) {
      await chooseTab(wrapper, label)
    }
    expect(service.requestsTo('GET /api/v1/news')).toHaveLength(1)
    expect(service.requestsTo('GET /api/v1/pinball')).toHaveLength(1)
    expect(wrapper.find('.desktop-store-view .pinball-card__title').text()).toBe('Attack from Mars')
    await chooseTab(wrapper, 'Home')
    expect(wrapper.find('.desktop-home .desktop-home__title').text()).toContain('Hello - ')
    // Only the shown view is in the document; the others wait in the cache.
    expect(wrapper.findAll('.desktop__content > *')).toHaveLength(1)
  })

  it('tells the tracker who signed in, once, on entry', async () => {
    const identify = vi.fn()
    vi.stubGlobal('umami', { identify, track: vi.fn() })
    const { wrapper } = await openShell('/desktop/home')
    await chooseTab(wrapper, 'Table Store')
    expect(identify.mock.calls).toEqual([[{ email: 'alice@tilvex.test' }]])
  })

  it('calls identify without an e-mail when there is no user record, and shows an empty name', async () => {
    localStorage.clear()
    await loadSession()
    const identify = vi.fn()
    vi.stubGlobal('umami', { identify })
    const { wrapper } = await openShell('/desktop/home')
    expect(identify).toHaveBeenCalledTimes(1)
    expect(identify.mock.calls[0][0].email).toBeUndefined()
    expect(wrapper.find('.profile-card__header-username').text()).toBe('')
  })

  it.each([
    ['is not loaded', () => {}],
    ['has no identify', () => vi.stubGlobal('umami', { track: vi.fn() })],
    [
      'throws',
      () =>
        vi.stubGlobal('umami', {
          identify: () => {
            throw new Error('tracker broken')
          },
        }),
    ],
  ])('still marks the tab when the tracker %s', async (_, arrange) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    arrange()
    const { wrapper } = await openShell('/desktop/play')
    expect(markedTabs(wrapper)).toEqual(['Solo Play'])
  })
})
