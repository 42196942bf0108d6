import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { loadPage } from '@/page/loadPage'
import { hasSessionToken, loadSession, useAuth } from '@/composables/useAuth'
import { FakeHost, type Args, type HostCall } from '../support/fakeHost'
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

  // The host's keyring calls run on its worker pool, so a write lands only when its reply comes.
  // The fake holds each reply until the test lets it go, and stores on the reply.
  function holdCredentialWrites() {
    const waiting: Array<{ call: HostCall; reply: () => void }> = []
    let landed = 0
    const hold = (cmd: 'plugin:credential|set_token' | 'plugin:credential|delete_token', land: (args: Args) => void) =>
      host.on(cmd, (args) => {
        const reply = deferred()
        waiting.push({ call: { cmd, args }, reply: () => reply.resolve() })
        return reply.promise.then(() => {
          land(args)
          landed += 1
          return null
        })
      })
    hold('plugin:credential|set_token', (args) => (host.token = args.token))
    hold('plugin:credential|delete_token', () => (host.token = null))
    return {
      waiting: () => waiting.map(({ call }) => call),
      release: () => waiting.shift()?.reply(),
      landed: () => landed,
    }
  }

  const setCall = (token: string): HostCall => ({ cmd: 'plugin:credential|set_token', args: { token } })
  const deleteCall: HostCall = { cmd: 'plugin:credential|delete_token', args: {} }

  it.each([
    ['a sign-out right after a sign-in', ['first', null], null],
    ['values set in a row', ['first', 'second', null, 'third'], 'third'],
  ])('stores and deletes the token one write after the other, in the order set: %s', async (_, values, last) => {
    const writes = holdCredentialWrites()
    const { token } = useAuth()
    for (const value of values) token.value = value
    for (const [index, value] of values.entries()) {
      await expect.poll(writes.waiting).not.toHaveLength(0)
      // Nothing further reaches the host while this write waits for its reply.
      expect(writes.waiting()).toEqual([value === null ? deleteCall : setCall(value)])
      expect(host.calls).toHaveLength(index + 1)
      writes.release()
    }
    await expect.poll(writes.landed).toBe(values.length)
    expect(host.calls).toEqual(values.map((value) => (value === null ? deleteCall : setCall(value))))
    expect(host.token).toBe(last)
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
    await expect.poll(() => host.callsOf('plugin:credential|delete_token')).toHaveLength(1)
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
