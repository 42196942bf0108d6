import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { loadPage } from '@/page/loadPage'
import { hasSessionToken, loadSession, useAuth } from '@/composables/useAuth'
import { FakeHost } from '../support/fakeHost'
import { deferred } from '../support/fakeService'

vi.mock('@/page/loadPage', () => ({ loadPage: vi.fn() }))

const record = { username: 'ana', email: 'ana@example.com', uuid: 'u-1', level: 3 }
let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
  localStorage.clear()
  vi.mocked(loadPage).mockClear()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('loadSession', () => {
  it('holds the stored token and user record', async () => {
    host.token = 'stored-token'
    localStorage.setItem('user', JSON.stringify(record))
    await loadSession()
    const { token, user } = useAuth()
    expect(token.value).toBe('stored-token')
    expect(user.value).toEqual(record)
    expect(hasSessionToken()).toBe(true)
  })

  it.each([
    ['no entry', () => {}, false],
    ['an empty entry', () => (host.token = ''), false],
    ['a failing credential service', () => host.fail('plugin:credential|get_token', 'no secret service'), true],
  ])('holds no token with %s', async (_, arrange, reported) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    arrange()
    await loadSession()
    expect(useAuth().token.value).toBeNull()
    expect(hasSessionToken()).toBe(false)
    expect(consoleError.mock.calls.length > 0).toBe(reported)
  })

  it('leaves the user empty and tells the console when "user" is not JSON', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem('user', '{not json')
    await loadSession()
    expect(useAuth().user.value).toBeNull()
    expect(consoleError).toHaveBeenCalled()
  })
})

describe('setting the session', () => {
  beforeEach(async () => {
    await loadSession()
    host.calls.length = 0
  })

  it('stores and deletes the token through the credential service, in the order set', async () => {
    const { token } = useAuth()
    token.value = 'first'
    token.value = 'second'
    token.value = null
    token.value = 'third'
    await expect.poll(() => host.calls).toHaveLength(4)
    expect(host.calls).toEqual([
      { cmd: 'plugin:credential|set_token', args: { token: 'first' } },
      { cmd: 'plugin:credential|set_token', args: { token: 'second' } },
      { cmd: 'plugin:credential|delete_token', args: {} },
      { cmd: 'plugin:credential|set_token', args: { token: 'third' } },
    ])
    expect(host.token).toBe('third')
  })

  it('keeps a token that cannot be stored in memory and tells the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    host.fail('plugin:credential|set_token', 'the keyring is locked')
    const { token } = useAuth()
    token.value = 'fresh'
    await expect.poll(() => consoleError).toHaveBeenCalled()
    expect(consoleError.mock.calls[0]).toContain('the keyring is locked')
    expect(token.value).toBe('fresh')
    expect(hasSessionToken()).toBe(true)
  })

  it('writes the user record as JSON under "user" and removes it when cleared', () => {
    const { user } = useAuth()
    user.value = record
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toEqual(record)
    user.value = null
    expect(localStorage.getItem('user')).toBeNull()
  })

  it('keeps the record in memory when web storage refuses it', () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError')
    })
    const { user } = useAuth()
    user.value = record
    expect(user.value).toEqual(record)
    expect(consoleError).toHaveBeenCalled()
  })
})

describe('logout', () => {
  it('clears the session and loads "/" only after the token is deleted', async () => {
    host.token = 'stored-token'
    localStorage.setItem('user', JSON.stringify(record))
    await loadSession()
    const deletion = deferred<null>()
    host.on('plugin:credential|delete_token', async () => {
      await deletion.promise
      host.token = null
      return null
    })
    const { token, user, logout } = useAuth()
    const done = logout()
    expect([token.value, user.value, localStorage.getItem('user')]).toEqual([null, null, null])
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(loadPage).not.toHaveBeenCalled()
    deletion.resolve(null)
    await done
    expect(host.token).toBeNull()
    expect(loadPage).toHaveBeenCalledExactlyOnceWith('/')
  })

  it('still loads "/" when the deletion fails, telling the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    host.fail('plugin:credential|delete_token', 'no secret service')
    await useAuth().logout()
    expect(consoleError).toHaveBeenCalled()
    expect(loadPage).toHaveBeenCalledExactlyOnceWith('/')
  })
})
