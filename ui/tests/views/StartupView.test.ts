import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Router } from 'vue-router'
import { loadSession, useAuth } from '@/composables/useAuth'
import { RouteName } from '@/router'
import StartupView from '@/views/StartupView.vue'
import { APP_DATA, emitProgress, FakeHost, type Args } from '../support/fakeHost'
import { deferred, FakeService, json, networkFailure } from '../support/fakeService'
import { mountWithApp, testRouter } from '../support/mount'

const UNREACHABLE = 'Could not reach Tilvex server, check your internet connection'
const LABELS = [
  'Starting up...',
  'Checking server status...',
  'chcking for launcher updates...',
  'Checking for framework updates...',
  'Checking user session...',
]
const user = { username: 'ana', email: 'ana@example.com', uuid: 'u-1' }

let host: FakeHost
let service: FakeService

beforeEach(() => {
  host = new FakeHost().install()
  service = new FakeService()
    .on('GET /__health', () => json(200, { status: 'ok' }))
    .on('GET /api/v1/framework/update/0', () => json(200, []))
    .on('GET /api/v1/user/me', () => json(200, user))
    .install()
  localStorage.clear()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

/** A list of engine updates, each with its download link. */
function updates(from: string, entries: { uuid: string; version: unknown }[]): void {
  service.on(`GET /api/v1/framework/update/${from}`, () => json(200, entries))
  for (const { uuid } of entries) {
    service.on(`GET /api/v1/framework/download/${uuid}`, () => json(200, { link: `https://cdn.example/${uuid}.zip` }))
  }
}

async function start(token: string | null = null) {
  host.token = token
  await loadSession()
  host.calls.length = 0
  const router = testRouter()
  await router.push('/')
  const replace = vi.spyOn(router, 'replace')
  const { wrapper } = mountWithApp(StartupView, router)
  return { wrapper, router, replace }
}

async function finished(wrapper: VueWrapper, router: Router): Promise<void> {
  await expect.poll(() => wrapper.emitted('startupComplete')).toHaveLength(1)
  await expect.poll(() => router.currentRoute.value.name).not.toBe(RouteName.STARTUP)
}

const alert = (wrapper: VueWrapper) => wrapper.find('.va-alert')
const circle = (wrapper: VueWrapper) => wrapper.findComponent({ name: 'VaProgressCircle' })

describe('engine task', () => {
  it('installs every update since version 0 on a first start, saving after each', async () => {
    updates('0', [
      { uuid: 'u1', version: '1.1' },
      { uuid: 'u2', version: 2 },
    ])
    const { wrapper, router } = await start()
    await finished(wrapper, router)

    const steps = host.calls
      .filter(({ cmd }) => /upload|call_vp|store\|(set|save)/.test(cmd))
      .map(({ cmd, args }) => [cmd, args.url ?? args.value ?? args.updateFile ?? null])
    expect(steps).toEqual([
      ['plugin:upload|download', 'https://cdn.example/u1.zip'],
      ['call_vp_setup_update', '/tmp/update.tfwu'],
      ['plugin:store|set', '1.1'],
      ['plugin:store|save', null],
      ['plugin:upload|download', 'https://cdn.example/u2.zip'],
      ['call_vp_setup_update', '/tmp/update.tfwu'],
      ['plugin:store|set', 2],
      ['plugin:store|save', null],
    ])
    expect(host.callsOf('plugin:upload|download')[0]).toMatchObject({ filePath: '/tmp/update.tfwu', headers: {} })
    expect(host.callsOf('call_vp_setup_update')[0]).toEqual({ updateFile: '/tmp/update.tfwu', fwDir: `${APP_DATA}/framework` })
    expect(host.callsOf('plugin:store|set')[0].key).toBe('fw_version')
    expect(host.store.get('fw_version')).toBe(2)
    expect(service.requestsTo('GET /api/v1/framework/update/0')).toHaveLength(1)
    expect(service.requestsTo('GET /api/v1/framework/download/u1')[0].headers.get('Authorization')).toBeNull()
  })

  it('asks from the stored version and writes nothing for an empty list', async () => {
    host.store.set('fw_version', 3)
    service.on('GET /api/v1/framework/update/3', () => json(200, []))
    const { wrapper, router } = await start()
    await finished(wrapper, router)
    expect(service.requestsTo('GET /api/v1/framework/update/3')).toHaveLength(1)
    expect(host.commands().filter((cmd) => /upload|call_vp|store\|(set|save)/.test(cmd))).toEqual([])
  })

  it('stops at a failed download without a message, keeping the last version applied', async () => {
    updates('0', [
      { uuid: 'u1', version: '1' },
      { uuid: 'u2', version: '2' },
      { uuid: 'u3', version: '3' },
    ])
    host.on('plugin:upload|download', (args: Args) => {
      emitProgress(host, args, 50, 100)
      if (args.url.endsWith('u2.zip')) throw 'status 404'
      return null
    })
    const { wrapper, router } = await start('stored-token')
    await finished(wrapper, router)
    expect(host.callsOf('plugin:upload|download').map((args) => args.url)).toEqual([
      'https://cdn.example/u1.zip',
      'https://cdn.example/u2.zip',
    ])
    expect(host.callsOf('call_vp_setup_update')).toHaveLength(1)
    expect(host.store.get('fw_version')).toBe('1')
    expect(service.requestsTo('GET /api/v1/framework/download/u3')).toEqual([])
    expect(alert(wrapper).exists()).toBe(false)
    expect(circle(wrapper).props('modelValue')).toBe(50)
    // The session check still ran.
    expect(router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)
  })

  it('shows the download on the circle: 100 of 400 bytes as 25 %, an unknown size as full', async () => {
    updates('0', [{ uuid: 'u1', version: '1' }])
    const release = deferred()
    let download: Args
    host.on('plugin:upload|download', async (args: Args) => {
      download = args
      await release.promise
      return null
    })
    const { wrapper, router } = await start()
    await expect.poll(() => download).toBeDefined()
    expect(circle(wrapper).props('indeterminate')).toBe(true)

    emitProgress(host, download, 100, 400)
    await flushPromises()
    expect(circle(wrapper).props('indeterminate')).toBe(false)
    const overlay = () => wrapper.find('.va-progress-circle__overlay')
    const filled = () => 1 - Number(overlay().attributes('stroke-dashoffset')) / Number(overlay().attributes('stroke-dasharray'))
    expect(filled()).toBeCloseTo(0.25)

    emitProgress(host, download, 150, 0)
    await flushPromises()
    expect(filled()).toBeCloseTo(1)

    release.resolve()
    await finished(wrapper, router)
    expect(circle(wrapper).props('indeterminate')).toBe(true)
  })
})

describe('failures of the service end the run with a message', () => {
  it.each([
    ['the health check answers 503', { 'GET /__health': () => json(503, {}) }, UNREACHABLE, 'GET /__health'],
    ['the service is out of reach', { 'GET /__health': networkFailure }, UNREACHABLE, 'GET /__health'],
    [
      'the update list fails',
      { 'GET /api/v1/framework/update/0': () => json(500, { errors: ['The update list is being rebuilt'] }) },
      'The update list is being rebuilt',
      'GET /api/v1/framework/update/0',
    ],
    [
      'the update list is out of reach',
      { 'GET /api/v1/framework/update/0': networkFailure },
      'Failed to fetch',
      'GET /api/v1/framework/update/0',
    ],
    [
      'a download link fails',
      {
        'GET /api/v1/framework/update/0': () => json(200, [{ uuid: 'u1', version: '1' }]),
        'GET /api/v1/framework/download/u1': () => json(404, {}),
      },
      'The service answered with status 404',
      'GET /api/v1/framework/download/u1',
    ],
  ])('when %s', async (_, routes, message, lastRoute) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    for (const [route, handler] of Object.entries(routes)) service.on(route, handler)
    const { wrapper, router, replace } = await start('stored-token')

    await expect.poll(() => alert(wrapper).text()).toBe(message)
    const { method, path } = service.requests[service.requests.length - 1]
    expect(`${method} ${path}`).toBe(lastRoute)
    expect(service.requestsTo('GET /api/v1/user/me')).toEqual([])
    expect(host.commands().filter((cmd) => /upload|call_vp/.test(cmd))).toEqual([])
    if (message === UNREACHABLE) expect(host.commands()).not.toContain('plugin:updater|check')

    // The message stays readable for about three seconds before the hand-over.
    await vi.advanceTimersByTimeAsync(2500)
    expect(wrapper.emitted('startupComplete')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(600)
    expect(wrapper.emitted('startupComplete')).toHaveLength(1)
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.LOGIN)
    expect(replace).toHaveBeenCalledExactlyOnceWith({ name: RouteName.LOGIN })
    expect(host.token).toBe('stored-token')
  })
})

describe('failures of the host end only their task, without a message', () => {
  const newerLauncher = () =>
    host.on('plugin:updater|check', () => ({
      rid: 1,
      available: true,
      currentVersion: '1.0.7',
      version: '1.0.8',
      date: null,
      body: null,
    }))

  it.each<[string, () => void, string[], number, unknown]>([
    ['the update check fails', () => host.fail('plugin:updater|check', 'error sending request'), ['u1', 'u2'], 2, '2'],
    [
      'the launcher install fails',
      () => newerLauncher().fail('plugin:updater|download_and_install', 'signature mismatch'),
      ['u1', 'u2'],
      2,
      '2',
    ],
    ['the settings store fails', () => host.fail('plugin:store|has', 'store unavailable'), [], 0, undefined],
    ['the save fails', () => host.fail('plugin:store|save', 'disk full'), ['u1'], 1, '1'],
  ])('when %s', async (_, arrange, downloaded, applied, fwVersion) => {
    updates('0', [
      { uuid: 'u1', version: '1' },
      { uuid: 'u2', version: '2' },
    ])
    arrange()
    const { wrapper, router } = await start('stored-token')
    await finished(wrapper, router)
    expect(alert(wrapper).exists()).toBe(false)
    expect(host.commands()).not.toContain('plugin:process|restart')
    expect(host.callsOf('plugin:upload|download').map((args) => args.url)).toEqual(
      downloaded.map((uuid) => `https://cdn.example/${uuid}.zip`),
    )
    expect(host.callsOf('call_vp_setup_update')).toHaveLength(applied)
    expect(host.store.get('fw_version')).toBe(fwVersion)
    // The session check still ran, and without a message there is no pause before the hand-over.
    expect(service.requestsTo('GET /api/v1/user/me')).toHaveLength(1)
    expect(router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)
  })
})

describe('an engine update that cannot be applied', () => {
  it('shows why, keeps the version of the last update applied, and the next start tries the same update again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    updates('0', [
      { uuid: 'u1', version: '1' },
      { uuid: 'u2', version: '2' },
      { uuid: 'u3', version: '3' },
    ])
    // The second archive fails once, as a download cut short would; its next download is whole.
    let broken = 1
    host.on('call_vp_setup_update', () => {
      if (host.callsOf('call_vp_setup_update').length === 2 && broken-- > 0)
        throw 'could not extract framework/VPinMame/VPinMAME64.dll'
      return null
    })
    const { wrapper, replace } = await start('stored-token')

    await expect
      .poll(() => alert(wrapper).text())
      .toBe('The engine update could not be applied: could not extract framework/VPinMame/VPinMAME64.dll')
    expect(host.store.get('fw_version')).toBe('1')
    expect(host.callsOf('plugin:store|set').map(({ value }) => value)).toEqual(['1'])
    expect(service.requestsTo('GET /api/v1/framework/download/u3')).toEqual([])
    // It ends as every start-up error does: the message stays readable, then the sign-in page.
    expect(service.requestsTo('GET /api/v1/user/me')).toEqual([])
    await vi.advanceTimersByTimeAsync(2500)
    expect(wrapper.emitted('startupComplete')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(600)
    expect(wrapper.emitted('startupComplete')).toHaveLength(1)
    await expect.poll(() => replace).toHaveBeenCalledExactlyOnceWith({ name: RouteName.LOGIN })
    expect(host.token).toBe('stored-token')
    wrapper.unmount()

    // The next start asks from the version kept and applies the same archive again.
    vi.useRealTimers()
    updates('1', [
      { uuid: 'u2', version: '2' },
      { uuid: 'u3', version: '3' },
    ])
    const next = await start('stored-token')
    await finished(next.wrapper, next.router)
    expect(host.callsOf('plugin:upload|download').map((args) => args.url)).toEqual([
      'https://cdn.example/u2.zip',
      'https://cdn.example/u3.zip',
    ])
    expect(host.store.get('fw_version')).toBe('3')
    expect(next.router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)
  })
})

describe('launcher self-update', () => {
  it('installs a newer launcher without asking, then restarts', async () => {
    host.on('plugin:updater|check', () => ({
      rid: 9,
      available: true,
      currentVersion: '1.0.7',
      version: '1.0.8',
      date: null,
      body: null,
    }))
    const { wrapper, router } = await start()
    await finished(wrapper, router)
    const updater = host.calls.filter(({ cmd }) => /updater|process/.test(cmd))
    expect(updater.map(({ cmd }) => cmd)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ])
    expect(updater[0].args).toEqual({})
    expect(updater[1].args.rid).toBe(9)
  })
})

describe('session check', () => {
  it('takes the user from the service and goes home when the stored token is accepted', async () => {
    localStorage.setItem('user', JSON.stringify({ username: 'old' }))
    const { wrapper, router, replace } = await start('stored-token')
    await finished(wrapper, router)
    expect(service.requestsTo('GET /api/v1/user/me')[0].headers.get('Authorization')).toBe('Bearer stored-token')
    expect(useAuth().user.value).toEqual(user)
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toEqual(user)
    expect(replace).toHaveBeenCalledExactlyOnceWith({ name: RouteName.DESKTOP_HOME })
  })

  it('ends on the sign-in page with token and user kept when the token is refused', async () => {
    service.on('GET /api/v1/user/me', () => json(401, { errors: ['expired'] }))
    localStorage.setItem('user', JSON.stringify({ username: 'old' }))
    const { wrapper, router } = await start('stored-token')
    await finished(wrapper, router)
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
    expect(alert(wrapper).exists()).toBe(false)
    expect(host.token).toBe('stored-token')
    expect(host.commands()).not.toContain('plugin:credential|delete_token')
    expect(useAuth().user.value).toEqual({ username: 'old' })
  })

  it('asks nothing without a token and ends on the sign-in page', async () => {
    const { wrapper, router } = await start(null)
    await finished(wrapper, router)
    expect(service.requestsTo('GET /api/v1/user/me')).toEqual([])
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
  })
})

describe('what the view shows', () => {
  it('shows the heading and the five labels in list order', async () => {
    const seen: string[] = []
    const observer = new MutationObserver(() => {
      const label = document.querySelector('.startup-view p')?.textContent
      if (label && label !== seen[seen.length - 1]) seen.push(label)
    })
    observer.observe(document.body, { childList: true, subtree: true, characterData: true })
    const { wrapper, router } = await start('stored-token')
    expect(wrapper.find('h1').text()).toBe('Tilvex')
    await finished(wrapper, router)
    observer.disconnect()
    expect(seen).toEqual(LABELS)
    expect(wrapper.find('p').exists()).toBe(false)
  })
})
