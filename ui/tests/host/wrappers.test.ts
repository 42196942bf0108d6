import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { downloadFile, type DownloadProgress } from '@/host/download'
import { appDataDir, joinPath, tempDir } from '@/host/path'
import { checkForUpdate, relaunch } from '@/host/updater'
import { APP_DATA, emitProgress, FakeHost, TEMP } from '../support/fakeHost'

let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('path wrappers', () => {
  it('resolve the two base folders by the host numbers and join in order', async () => {
    await expect(appDataDir()).resolves.toBe(APP_DATA)
    await expect(tempDir()).resolves.toBe(TEMP)
    await expect(joinPath(APP_DATA, 'framework', 'tables')).resolves.toBe(`${APP_DATA}/framework/tables`)
    expect(host.calls).toEqual([
      { cmd: 'plugin:path|resolve_directory', args: { directory: 14 } },
      { cmd: 'plugin:path|resolve_directory', args: { directory: 12 } },
      { cmd: 'plugin:path|join', args: { paths: [APP_DATA, 'framework', 'tables'] } },
    ])
  })
})

describe('downloadFile', () => {
  it('sends a random 32-bit id, the address, the path, no headers and a progress channel', async () => {
    await downloadFile('https://cdn.example/a.vpx', '/tmp/a.vpx')
    await downloadFile('https://cdn.example/a.vpx', '/tmp/a.vpx')
    const [first, second] = host.callsOf('plugin:upload|download')
    expect(first.id).not.toBe(second.id)
    expect(first).toMatchObject({ url: 'https://cdn.example/a.vpx', filePath: '/tmp/a.vpx', headers: {} })
    expect(first.onProgress).toMatch(/^__CHANNEL__:\d+$/)
    for (const { id } of [first, second]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true)
    }
    expect(Object.keys(first).sort()).toEqual(['filePath', 'headers', 'id', 'onProgress', 'url'])
  })

  it('takes the id from the cryptographic random source', async () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      if (array instanceof Uint32Array) array.fill(0xdeadbeef)
      return array
    })
    await downloadFile('https://cdn.example/a.vpx', '/tmp/a.vpx')
    expect(host.callsOf('plugin:upload|download')[0].id).toBe(0xdeadbeef)
  })

  it('hands each progress message to the callback in order, and drops them without one', async () => {
    host.on('plugin:upload|download', (args) => {
      emitProgress(host, args, 100, 400)
      emitProgress(host, args, 400, 400)
      return null
    })
    const seen: DownloadProgress[] = []
    await downloadFile('https://cdn.example/a', '/tmp/a', (progress) => seen.push(progress))
    expect(seen.map((p) => p.progressTotal)).toEqual([100, 400])
    await expect(downloadFile('https://cdn.example/a', '/tmp/a')).resolves.toBeUndefined()
  })

  it('rejects with the host text', async () => {
    host.fail('plugin:upload|download', 'status 404')
    await expect(downloadFile('https://cdn.example/a', '/tmp/a')).rejects.toBe('status 404')
  })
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
