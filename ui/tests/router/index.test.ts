import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type Router } from 'vue-router'
import { loadSession } from '@/composables/useAuth'
import { createAppRouter, RouteName } from '@/router'
import { FakeHost } from '../support/fakeHost'
import { loadRouteViews } from '../support/mount'

let host: FakeHost

async function session(token: string | null): Promise<void> {
  host.token = token
  await loadSession()
}

// The router that the interface installs, guard and views as they are; nothing here mounts.
function appRouter(): Router {
  return createAppRouter(createMemoryHistory())
}

beforeAll(() => loadRouteViews())

beforeEach(() => {
  host = new FakeHost().install()
})

const signedInPaths = [
  '/desktop',
  '/desktop/home',
  '/desktop/tutorials',
  '/desktop/store',
  '/desktop/play',
  '/desktop/table/12?from=store',
  '/desktop/settings',
]

describe('sign-in guard', () => {
  it.each(signedInPaths)('sends %s to the sign-in page without a token', async (path) => {
    await session(null)
    const router = appRouter()
    await router.push(path)
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
    expect(router.currentRoute.value.fullPath).toBe('/login')
  })

  it.each(signedInPaths)('lets %s through with a token', async (path) => {
    await session('t')
    const router = appRouter()
    await router.push(path)
    expect(router.currentRoute.value.fullPath).toBe(path)
  })

  it.each([
    ['/', RouteName.STARTUP],
    ['/login', RouteName.LOGIN],
  ])('never redirects %s', async (path, name) => {
    for (const token of [null, 't']) {
      await session(token)
      const router = appRouter()
      await router.push('/desktop/play')
      await router.push(path)
      expect(router.currentRoute.value.name).toBe(name)
    }
  })

  it('looks at the destination only, not at the route being left', async () => {
    await session('t')
    const router = appRouter()
    await router.push('/desktop/home')
    await session(null)
    await router.push('/desktop/store')
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
  })

  it('leaves an unknown address unmatched, without a redirect', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await session(null)
    const router = appRouter()
    await router.push('/nowhere')
    expect(router.currentRoute.value.matched).toEqual([])
    expect(router.currentRoute.value.fullPath).toBe('/nowhere')
  })

  it('names the table route "desktop_pinball" with its id', async () => {
    await session('t')
    const router = appRouter()
    await router.push({ name: RouteName.DESKTOP_TABLE, params: { id: '7' }, query: { from: 'play' } })
    expect(router.currentRoute.value.fullPath).toBe('/desktop/table/7?from=play')
    expect(router.currentRoute.value.matched.map((record) => record.name)).toEqual(['desktop', 'desktop_pinball'])
  })
})
