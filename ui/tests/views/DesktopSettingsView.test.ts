import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { loadPage } from '@/page/loadPage'
import { useAuth } from '@/composables/useAuth'
import DesktopSettingsView from '@/views/DesktopSettingsView.vue'
import { APP_DATA, type HostCommand } from '../support/fakeHost'
import { deferred } from '../support/fakeService'
import { mountWithApp } from '../support/mount'
import { ALICE, cleanUpAfterEach, signIn, stubLayout, TableHost, TableService } from '../support/tableFlows'

vi.mock('@/page/loadPage', () => ({ loadPage: vi.fn() }))

const RESET_QUESTION = 'Are you sure you want to reset the installation? This will remove all your data.'

let host: TableHost

beforeEach(() => {
  host = new TableHost().install()
  new TableService().install()
  stubLayout()
  signIn(ALICE, 'session-token')
  host.token = 'session-token'
  vi.mocked(loadPage).mockClear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

cleanUpAfterEach()

function button(wrapper: VueWrapper, label: string) {
  const found = wrapper.findAll('button').find((candidate) => candidate.text() === label)
  if (!found) throw new Error(`no button ${label}`)
  return found
}

/** The confirmation dialog's button with that label, once the dialog is open. */
async function answer(label: 'OK' | 'Cancel'): Promise<void> {
  await expect.poll(() => document.querySelector('.va-modal__message')?.textContent).toBe(RESET_QUESTION)
  const choice = Array.from(document.querySelectorAll<HTMLButtonElement>('.va-modal button')).find(
    (candidate) => candidate.textContent?.trim() === label,
  )
  if (!choice) throw new Error(`no ${label} in the dialog`)
  choice.click()
  await flushPromises()
}

describe('reset of the installation', () => {
  it('Cancel changes nothing', async () => {
    host.store.set('fw_version', 2)
    const { wrapper } = mountWithApp(DesktopSettingsView)
    await button(wrapper, 'Reset setup').trigger('click')
    await answer('Cancel')
    expect(host.commands().filter((cmd) => /store\|(clear|save)|reset_setup|delete_token/.test(cmd))).toEqual([])
    expect(host.store.get('fw_version')).toBe(2)
    expect(host.token).toBe('session-token')
    expect(loadPage).not.toHaveBeenCalled()
  })

  const runs: [string, HostCommand | null, string[]][] = [
    ['all three steps succeed', null, ['plugin:store|clear', 'plugin:store|save', 'reset_setup']],
    ['clearing the store fails', 'plugin:store|clear', ['plugin:store|clear']],
    ['saving the store fails', 'plugin:store|save', ['plugin:store|clear', 'plugin:store|save']],
    ['reset_setup fails', 'reset_setup', ['plugin:store|clear', 'plugin:store|save', 'reset_setup']],
  ]

  it.each(runs)(
    'OK when %s: the steps in order up to the failure, then sign-out and a page load at "/"',
    async (_case, failing, steps) => {
      host.store.set('fw_version', 2)
      host.store.set('ram_mapping', { 'afm.zip': { u: true } })
      host.on('reset_setup', () => null)
      if (failing) host.fail(failing, failing === 'reset_setup' ? 'ok' : 'store failure')
      const tokenDeleted = deferred<null>()
      host.on('plugin:credential|delete_token', () => tokenDeleted.promise)
      const { wrapper } = mountWithApp(DesktopSettingsView)
      await button(wrapper, 'Reset setup').trigger('click')
      await answer('OK')

      expect(host.commands().filter((cmd) => /store\|(clear|save)|reset_setup/.test(cmd))).toEqual(steps)
      expect(host.callsOf('reset_setup')).toEqual(steps.includes('reset_setup') ? [{}] : [])
      // The page is loaded only once the stored token is gone.
      expect(loadPage).not.toHaveBeenCalled()
      tokenDeleted.resolve(null)
      await flushPromises()
      expect(loadPage).toHaveBeenCalledExactlyOnceWith('/')
      expect(useAuth().token.value).toBeNull()
      expect(useAuth().user.value).toBeNull()
      expect(localStorage.getItem('user')).toBeNull()
    },
  )
})

describe('open buttons', () => {
  it('open the 64-bit engine, the VPinMame settings and the framework folder by their full paths', async () => {
    const { wrapper } = mountWithApp(DesktopSettingsView)
    for (const label of ['Open Visual Pinball', 'Open VPinMame Settings', 'Open framework folder']) {
      await button(wrapper, label).trigger('click')
    }
    await flushPromises()
    expect(host.callsOf('plugin:shell|open')).toEqual([
      { path: `${APP_DATA}/framework/VPinballX64.exe` },
      { path: `${APP_DATA}/framework/VPinMame/Setup64.exe` },
      { path: `${APP_DATA}/framework` },
    ])
  })

  it('a refused open reaches the console and nothing else', async () => {
    host.fail('plugin:shell|open', 'not allowed to open this path')
    const { wrapper } = mountWithApp(DesktopSettingsView)
    await button(wrapper, 'Open framework folder').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalled()
    expect(document.querySelector('.va-toast')).toBeNull()
  })
})
