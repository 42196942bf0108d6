import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type Router } from 'vue-router'
import type { InstalledTable } from '@/api/models'
import { SERVICE_URL } from '@/config'
import { loadSession } from '@/composables/useAuth'
import { createAppRouter } from '@/router'
import { useTablesStore } from '@/stores/tables'
import { localShortDate } from '@/utils/newsDate'
import DesktopHomeView from '@/views/DesktopHomeView.vue'
import DesktopPlayView from '@/views/DesktopPlayView.vue'
import DesktopStoreView from '@/views/DesktopStoreView.vue'
import { FakeHost } from '../support/fakeHost'
import { deferred, FakeService, json, networkFailure } from '../support/fakeService'
import { mountWithApp } from '../support/mount'

const TABLES = [
  { id: 1, name: 'Attack from Mars', brand: { id: 1, name: 'Bally' }, year: 1995 },
  { id: 4, name: 'Cosmic Cruise', brand: null, year: 2022 },
  { id: 2, name: 'Medieval Madness', brand: { id: 2 }, year: 1997 },
  { id: 7, name: 'Untitled', brand: { name: 'Stern' } },
]

let host: FakeHost
let service: FakeService

beforeEach(async () => {
  host = new FakeHost().install()
  host.token = 'session-token'
  service = new FakeService().install()
  localStorage.clear()
  await loadSession()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountView(view: Parameters<typeof mountWithApp>[0], path: string) {
  const router: Router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const mounted = mountWithApp(view, router)
  await flushPromises()
  return mounted
}

describe('home view', () => {
  const NEWS = [
    {
      id: 3,
      title: 'Welcome to Tilvex Pinball',
      created_at: '2024-05-01T23:30:00.000Z',
      content:
        '<h3>Welcome!</h3><script>window.__newsRan = true</script><p onclick="x()">Read the <a href="https://example.com/guide">guide</a>.</p>',
    },
    {
      id: 2,
      title: 'New table',
      created_at: '2024-04-20T09:15:00.000Z',
      content: '<p><a href="javascript:x()">Play now</a></p>',
    },
    { id: 1, title: 'Undated', content: '<p>No date</p>' },
    { id: 0, title: 'Someday', created_at: 'soon', content: '' },
  ]

  it('shows the logo, then one card per item in the service order with title, " - " and the local date', async () => {
    service.on('GET /api/v1/news', () => json(200, NEWS))
    const { wrapper } = await mountView(DesktopHomeView, '/desktop/home')
    expect(wrapper.find('.desktop-home > img.desktop-home__logo').exists()).toBe(true)
    const cards = wrapper.findAll('.desktop-home__news > .va-card.new')
    expect(cards.map((card) => card.find('.desktop-home__title').text())).toEqual([
      `Welcome to Tilvex Pinball - ${localShortDate('2024-05-01T23:30:00.000Z')}`,
      `New table - ${localShortDate('2024-04-20T09:15:00.000Z')}`,
      'Undated -',
      'Someday - soon',
    ])
    expect(service.requestsTo('GET /api/v1/news')).toHaveLength(1)
  })

  it('inserts each content reduced to the safe subset, its text kept', async () => {
    service.on('GET /api/v1/news', () => json(200, NEWS))
    const { wrapper } = await mountView(DesktopHomeView, '/desktop/home')
    const [welcome, table] = wrapper.findAll('.desktop-home__content')
    expect(welcome.html()).not.toContain('script')
    expect(welcome.html()).not.toContain('onclick')
    expect(welcome.text()).toContain('Read the guide.')
    const link = welcome.find('a')
    expect(link.attributes()).toMatchObject({ href: 'https://example.com/guide', target: '_blank', rel: 'noopener noreferrer' })
    expect(table.find('a').attributes('href')).toBeUndefined()
    expect(table.text()).toBe('Play now')
    expect((window as unknown as { __newsRan?: boolean }).__newsRan).toBeUndefined()
  })

  it.each([
    ['an error status', () => json(500, { errors: ['boom'] })],
    ['an unreachable service', networkFailure],
  ])('stays empty on %s and tells the console', async (_, reply) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    service.on('GET /api/v1/news', reply)
    const { wrapper } = await mountView(DesktopHomeView, '/desktop/home')
    expect(wrapper.find('.desktop-home__logo').exists()).toBe(true)
    expect(wrapper.findAll('.va-card')).toHaveLength(0)
    expect(consoleError).toHaveBeenCalled()
  })
})

describe('store view', () => {
  it('shows only a spinner while the list loads, then "Store" and a card per table', async () => {
    const held = deferred()
    service.on('GET /api/v1/pinball', async () => {
      await held.promise
      return json(200, TABLES)
    })
    const { wrapper } = await mountView(DesktopStoreView, '/desktop/store')
    expect(wrapper.find('.va-progress-circle').exists()).toBe(true)
    expect(wrapper.find('.desktop-store-view').exists()).toBe(false)
    held.resolve()
    await flushPromises()
    expect(wrapper.find('.va-progress-circle').exists()).toBe(false)
    expect(wrapper.find('.desktop-store-view > h1.va-h1').text()).toBe('Store')
    expect(wrapper.findAll('.pinball-grid > .pinball-card .pinball-card__title').map((title) => title.text())).toEqual(
      TABLES.map((table) => table.name),
    )
  })

  it.each([
    ['an error status', () => json(500, { errors: ['boom'] })],
    ['an unreachable service', networkFailure],
  ])('shows "Store" over an empty grid on %s, not a spinner', async (_, reply) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    service.on('GET /api/v1/pinball', reply)
    const { wrapper } = await mountView(DesktopStoreView, '/desktop/store')
    expect(wrapper.find('.va-progress-circle').exists()).toBe(false)
    expect(wrapper.find('h1').text()).toBe('Store')
    expect(wrapper.find('.pinball-grid').element.children).toHaveLength(0)
    expect(consoleError).toHaveBeenCalled()
  })
})

describe('table cards', () => {
  async function storeCards() {
    service.on('GET /api/v1/pinball', () => json(200, TABLES))
    const mounted = await mountView(DesktopStoreView, '/desktop/store')
    return { ...mounted, cards: mounted.wrapper.findAll('.pinball-card') }
  }

  it('show the flyer from the service, the name and maker " - " year, absent parts as empty texts', async () => {
    const { cards } = await storeCards()
    expect(cards.map((card) => card.find('img.pinball-card__image').attributes('src'))).toEqual(
      TABLES.map((table) => `${SERVICE_URL}/cdn/pinball/${table.id}/flyer.webp`),
    )
    expect(cards.map((card) => card.find('.va-card__content').text())).toEqual(['Bally - 1995', '- 2022', '- 1997', 'Stern -'])
    // The rendered text keeps the separator's spaces; text() above trims the ends.
    expect(cards[1].find('.va-card__content').element.textContent).toBe(' - 2022')
  })

  it('link to the table page with the view they are in, and open it through the router', async () => {
    const { cards, router } = await storeCards()
    expect(cards.map((card) => card.attributes('href'))).toEqual(TABLES.map((table) => `/desktop/table/${table.id}?from=store`))
    const navigated = new Promise<void>((resolve) => {
      const stop = router.afterEach(() => {
        stop()
        resolve()
      })
    })
    await cards[1].trigger('click')
    await navigated
    expect(router.currentRoute.value.fullPath).toBe('/desktop/table/4?from=store')
    expect(router.currentRoute.value.query.from).toBe('store')
  })
})

describe('play view', () => {
  const installed = (table: (typeof TABLES)[number]): InstalledTable =>
    ({ ...table, installed: { version: '1.0', vpxFile: 't.vpx', romFile: 'r.zip', useLegacy: 0 } }) as InstalledTable

  it('shows "Play" and an empty grid with no installed tables, and makes no request', async () => {
    const { wrapper } = await mountView(DesktopPlayView, '/desktop/play')
    expect(wrapper.find('.desktop-play-view > h1.va-h1').text()).toBe('Play')
    expect(wrapper.find('.pinball-grid').element.children).toHaveLength(0)
    expect(service.requests).toEqual([])
  })

  it('shows a table installed while it is open at once, its card leading back to "play"', async () => {
    const { wrapper } = await mountView(DesktopPlayView, '/desktop/play')
    await useTablesStore().addInstalledTable(installed(TABLES[0]))
    await flushPromises()
    const cards = wrapper.findAll('.pinball-card')
    expect(cards.map((card) => card.find('.pinball-card__title').text())).toEqual(['Attack from Mars'])
    expect(cards[0].attributes('href')).toBe('/desktop/table/1?from=play')
    expect(service.requests).toEqual([])
  })
})
