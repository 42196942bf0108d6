import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import DesktopFriends from '@/components/DesktopFriends.vue'
import DesktopVersion from '@/components/DesktopVersion.vue'
import ProfileCard from '@/components/ProfileCard.vue'
import { loadPage } from '@/page/loadPage'
import { loadSession, useAuth } from '@/composables/useAuth'
import { FakeHost } from '../support/fakeHost'
import { mountWithApp } from '../support/mount'

vi.mock('@/page/loadPage', () => ({ loadPage: vi.fn() }))

// jsdom lays nothing out and has no ResizeObserver, which the UI kit's collapse uses.
class NoResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

let host: FakeHost

beforeEach(async () => {
  vi.stubGlobal('ResizeObserver', NoResizeObserver)
  host = new FakeHost().install()
  host.token = 'session-token'
  localStorage.clear()
  localStorage.setItem('user', JSON.stringify({ username: 'alice', email: 'alice@tilvex.test', uuid: 'u-1' }))
  await loadSession()
  vi.mocked(loadPage).mockClear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const badgeTexts = () => [...document.querySelectorAll('.desktop-version .va-badge')].map((badge) => badge.textContent?.trim())

describe('version badges', () => {
  it.each([
    ['no "fw_version" stored', undefined, 'Framework: 0'],
    ['the number 3 stored', 3, 'Framework: 3'],
    ['a text stored', '2.1', 'Framework: 2.1'],
    ['0 stored', 0, 'Framework: 0'],
  ])('with %s the badges read the launcher and the framework version', async (_, stored, framework) => {
    if (stored !== undefined) host.store.set('fw_version', stored)
    mountWithApp(DesktopVersion)
    await flushPromises()
    expect(badgeTexts()).toEqual(['Launcher: 1.0.7', framework])
    expect(document.querySelectorAll('.desktop-version .va-badge--floating')).toHaveLength(0)
  })

  it('reads the store once at mount and does not follow later changes', async () => {
    host.store.set('fw_version', 1)
    mountWithApp(DesktopVersion)
    await flushPromises()
    host.store.set('fw_version', 2)
    await flushPromises()
    expect(badgeTexts()[1]).toBe('Framework: 1')
    expect(host.callsOf('plugin:store|get').map((args) => args.key)).toEqual(['fw_version'])
  })

  it('shows 0 when the store cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    host.fail('plugin:store|get', 'the settings file is not readable')
    mountWithApp(DesktopVersion)
    await flushPromises()
    expect(badgeTexts()).toEqual(['Launcher: 1.0.7', 'Framework: 0'])
    expect(warn).toHaveBeenCalled()
  })
})

describe('friends panel', () => {
  it('is open at first with its placeholder, and its header toggles it', async () => {
    const { wrapper } = mountWithApp(DesktopFriends)
    await flushPromises()
    expect(wrapper.find('.va-collapse__header').text()).toContain('Friends (0)')
    expect(wrapper.find('.va-collapse__body p').text()).toBe('This feature will be available soon :)')
    await wrapper.find('.va-collapse__header').trigger('click')
    await flushPromises()
    expect(wrapper.find('.va-collapse__body p').exists()).toBe(false)
    await wrapper.find('.va-collapse__header').trigger('click')
    await flushPromises()
    expect(wrapper.find('.va-collapse__body p').exists()).toBe(true)
  })
})

describe('profile card', () => {
  async function openLogoutDialog() {
    const { wrapper } = mountWithApp(ProfileCard)
    await flushPromises()
    await wrapper.find('.profile-card__header-actions .va-icon').trigger('click')
    await flushPromises()
    const dialog = document.querySelector('.va-modal')
    return { wrapper, dialog }
  }

  function dialogButton(label: string): HTMLElement {
    const button = [...document.querySelectorAll<HTMLElement>('.va-modal button')].find(
      (candidate) => candidate.textContent?.trim() === label,
    )
    if (!button) throw new Error(`no dialog button ${label}`)
    return button
  }

  it('shows the user name and a Logout button holding the "logout" icon', async () => {
    const { wrapper } = mountWithApp(ProfileCard)
    expect(wrapper.find('.profile-card__header-avatar .profile-card__header-username').text()).toBe('alice')
    const button = wrapper.find('.profile-card__header-actions button')
    expect(button.attributes('title')).toBe('Logout')
    expect(button.find('.va-icon').text()).toBe('logout')
    expect(button.find('.va-icon').classes()).toContain('material-icons')
    expect(wrapper.find('.profile-card + .va-divider').exists()).toBe(true)
  })

  it('asks before signing out; Cancel keeps the session', async () => {
    const { dialog } = await openLogoutDialog()
    expect(dialog?.textContent).toContain('Are you sure you want to logout?')
    dialogButton('Cancel').click()
    await flushPromises()
    expect(useAuth().token.value).toBe('session-token')
    expect(host.token).toBe('session-token')
    expect(host.callsOf('plugin:credential|delete_token')).toHaveLength(0)
    expect(loadPage).not.toHaveBeenCalled()
  })

  it('OK signs out: the token leaves the credential service, then the page loads at "/"', async () => {
    await openLogoutDialog()
    dialogButton('OK').click()
    await expect.poll(() => loadPage).toHaveBeenCalledWith('/')
    expect(host.token).toBeNull()
    expect(useAuth().user.value).toBeNull()
    expect(localStorage.getItem('user')).toBeNull()
  })

  it('a click on the button around the icon opens nothing', async () => {
    const { wrapper } = mountWithApp(ProfileCard)
    await wrapper.find('.profile-card__header-actions button').trigger('click')
    await flushPromises()
    expect(document.querySelector('.va-modal')).toBeNull()
  })
})
