import { beforeEach, describe, expect, it } from 'vitest'
import { checkForUpdate, relaunch } from '@/host/updater'
import { FakeHost } from '../support/fakeHost'

let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
})

describe('self-update wrappers', () => {
  it.each([
    ['no reply', null],
    ['no newer launcher', { rid: 0, available: false, currentVersion: '1.0.7', version: '1.0.7', date: null, body: null }],
  ])('check gives nothing for %s', async (_, reply) => {
    host.on('plugin:updater|check', () => reply)
    await expect(checkForUpdate()).resolves.toBeNull()
    expect(host.callsOf('plugin:updater|check')).toEqual([{}])
  })

  it('installs a found update by its rid with a channel, and restarts', async () => {
    host.on('plugin:updater|check', () => ({
      rid: 42,
      available: true,
      currentVersion: '1.0.7',
      version: '1.0.8',
      date: null,
      body: null,
    }))
    const update = await checkForUpdate()
    expect(update?.version).toBe('1.0.8')
    await update?.downloadAndInstall()
    await relaunch()
    const [install] = host.callsOf('plugin:updater|download_and_install')
    expect(install.rid).toBe(42)
    expect(install.onEvent).toMatch(/^__CHANNEL__:\d+$/)
    expect(host.commands().slice(-2)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart'])
  })
})
