import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { REGISTER_URL } from '@/config'
import { loadSession, useAuth } from '@/composables/useAuth'
import { RouteName } from '@/router'
import LoginView from '@/views/LoginView.vue'
import { FakeHost } from '../support/fakeHost'
import { deferred, FakeService, json, networkFailure, type Route } from '../support/fakeService'
import { mountWithApp, testRouter } from '../support/mount'

const FALLBACK = 'Could not sign in. Check your connection and try again.'
const record = { username: 'ana', email: 'ana@example.com', uuid: 'u-1' }

let host: FakeHost
let service: FakeService

beforeEach(() => {
  host = new FakeHost().install()
  service = new FakeService()
    .on('POST /api/v1/user/login', () => json(200, { token: 'new-token' }))
    .on('GET /api/v1/user/me', () => json(200, record))
    .install()
  localStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function openLogin(storedToken: string | null = null) {
  host.token = storedToken
  await loadSession()
  host.calls.length = 0
  const router = testRouter()
  await router.push('/')
  await router.push('/login')
  const { wrapper } = mountWithApp(LoginView, router)
  return { wrapper, router }
}

async function fill(wrapper: VueWrapper, email: string, password: string): Promise<void> {
  const [emailField, passwordField] = wrapper.findAll('input')
  await emailField.setValue(email)
  await passwordField.setValue(password)
}

async function submit(wrapper: VueWrapper): Promise<void> {
  await wrapper.find('form').trigger('submit')
  await flushPromises()
}

const alert = (wrapper: VueWrapper) => wrapper.find('.va-alert')
const buttons = (wrapper: VueWrapper) => wrapper.findAll('button')

describe('sign-in view', () => {
  it('lays out the labelled fields, a masked password and the two buttons', async () => {
    const { wrapper } = await openLogin()
    expect(wrapper.find('img.login-view__logo').exists()).toBe(true)
    expect(wrapper.findAll('label').map((label) => label.text())).toEqual(['Email', 'Password'])
    expect(wrapper.findAll('input')[1].attributes('type')).toBe('password')
    expect(buttons(wrapper).map((button) => [button.text(), button.attributes('type')])).toEqual([
      ['Login', 'submit'],
      ['Create an account', 'button'],
    ])
    expect(alert(wrapper).exists()).toBe(false)
  })

  it.each([
    ['', 'secret'],
    ['ana@example.com', ''],
  ])('sends nothing while a field is empty (%j, %j)', async (email, password) => {
    const { wrapper } = await openLogin()
    await fill(wrapper, email, password)
    await submit(wrapper)
    expect(service.requests).toEqual([])
  })

  it('signs in with the fields as typed, stores the session and replaces the route', async () => {
    const { wrapper, router } = await openLogin()
    await fill(wrapper, ' ana@example.com ', 'pa ss ')
    await submit(wrapper)
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)

    const [login, me] = service.requests
    expect(JSON.parse(login.body ?? '')).toEqual({ email: ' ana@example.com ', password: 'pa ss ' })
    expect(me.headers.get('Authorization')).toBe('Bearer new-token')
    expect(host.callsOf('plugin:credential|set_token')).toEqual([{ token: 'new-token' }])
    expect(useAuth().token.value).toBe('new-token')
    expect(useAuth().user.value).toEqual(record)
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toEqual(record)

    // The sign-in page left no history entry behind.
    router.back()
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.STARTUP)
  })

  it('sends the old token with the sign-in after a refused session check, then the new one', async () => {
    const { wrapper, router } = await openLogin('refused-token')
    await fill(wrapper, 'ana@example.com', 'secret')
    await submit(wrapper)
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)
    expect(service.requests.map((request) => request.headers.get('Authorization'))).toEqual([
      'Bearer refused-token',
      'Bearer new-token',
    ])
  })

  it('disables the form and shows the busy indicator during an attempt', async () => {
    const reply = deferred<Response>()
    service.on('POST /api/v1/user/login', () => reply.promise)
    const { wrapper, router } = await openLogin()
    await fill(wrapper, 'ana@example.com', 'secret')
    await submit(wrapper)
    expect(wrapper.findAll('input').map((input) => input.attributes('disabled'))).toEqual(['', ''])
    expect(buttons(wrapper).map((button) => button.attributes('disabled'))).toEqual(['', ''])
    expect(buttons(wrapper)[0].find('.va-progress-circle').exists()).toBe(true)
    await submit(wrapper)
    expect(service.requestsTo('POST /api/v1/user/login')).toHaveLength(1)

    reply.resolve(json(200, { token: 'new-token' }))
    await expect.poll(() => router.currentRoute.value.name).toBe(RouteName.DESKTOP_HOME)
  })

  it.each<[string, Route, string | undefined]>([
    [
      'the service refuses the credentials',
      () => json(401, { errors: ['Wrong e-mail or password', 'second'] }),
      'Wrong e-mail or password',
    ],
    ['the service is out of reach', networkFailure, FALLBACK],
    ['the reply has no body', () => new Response(null, { status: 500 }), FALLBACK],
    ['the body is not an object holding "errors"', () => json(400, ['Wrong e-mail or password']), FALLBACK],
    ['"errors" is not a list', () => json(400, { errors: 'Wrong' }), FALLBACK],
    ['the reply holds no token', () => json(200, {}), FALLBACK],
    ['"errors" is empty', () => json(422, { errors: [] }), undefined],
  ])('releases the form when %s', async (_, reply, message) => {
    service.on('POST /api/v1/user/login', reply)
    const { wrapper, router } = await openLogin('kept-token')
    await fill(wrapper, 'ana@example.com', 'wrong')
    await submit(wrapper)
    await expect.poll(() => buttons(wrapper)[0].attributes('disabled')).toBeUndefined()
    expect(alert(wrapper).exists() ? alert(wrapper).text() : undefined).toBe(message)
    expect(wrapper.findAll('input').map((input) => (input.element as HTMLInputElement).value)).toEqual([
      'ana@example.com',
      'wrong',
    ])
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
    expect(host.token).toBe('kept-token')
  })

  it('hides the last message at the start of the next attempt', async () => {
    service.on('POST /api/v1/user/login', () => json(401, { errors: ['Wrong e-mail or password'] }))
    const { wrapper } = await openLogin()
    await fill(wrapper, 'ana@example.com', 'wrong')
    await submit(wrapper)
    expect(alert(wrapper).text()).toBe('Wrong e-mail or password')
    const reply = deferred<Response>()
    service.on('POST /api/v1/user/login', () => reply.promise)
    await submit(wrapper)
    expect(alert(wrapper).exists()).toBe(false)
    reply.resolve(json(401, { errors: ['Still wrong'] }))
    await expect.poll(() => alert(wrapper).text()).toBe('Still wrong')
  })

  it('keeps the new token but stays when the user record cannot be read', async () => {
    service.on('GET /api/v1/user/me', () => json(403, { errors: ['Account not validated'] }))
    localStorage.setItem('user', JSON.stringify({ username: 'before' }))
    const { wrapper, router } = await openLogin()
    await fill(wrapper, 'ana@example.com', 'secret')
    await submit(wrapper)
    await expect.poll(() => alert(wrapper).text()).toBe('Account not validated')
    expect(host.token).toBe('new-token')
    expect(useAuth().user.value).toEqual({ username: 'before' })
    expect(router.currentRoute.value.name).toBe(RouteName.LOGIN)
  })

  it('opens the registration page in the system browser, passing over a refusal', async () => {
    host.fail('plugin:shell|open', 'not allowed by the open scope')
    const { wrapper } = await openLogin()
    await buttons(wrapper)[1].trigger('click')
    await flushPromises()
    expect(host.callsOf('plugin:shell|open')).toEqual([{ path: REGISTER_URL }])
    expect(service.requests).toEqual([])
  })
})
