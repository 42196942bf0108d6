import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { downloadFile, type DownloadProgress } from '@/host/download'
import { emitProgress, FakeHost } from '../support/fakeHost'

let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
})

afterEach(() => {
  vi.restoreAllMocks()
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
