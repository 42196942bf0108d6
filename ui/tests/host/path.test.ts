import { beforeEach, describe, expect, it } from 'vitest'
import { appDataDir, joinPath, tempDir } from '@/host/path'
import { APP_DATA, FakeHost, TEMP } from '../support/fakeHost'

let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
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
