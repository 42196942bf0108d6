import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { downloadPercent, INSTALL_FAILED_MESSAGE, useTableDownload } from '@/composables/useTableDownload'
import { useTablesStore } from '@/stores/tables'
import { emitProgress, type Args } from '../support/fakeHost'
import { deferred, json } from '../support/fakeService'
import { ALICE, cleanUpAfterEach, signIn, TableHost, TableService, toastTexts, withSetup } from '../support/tableFlows'

const TABLE = { id: 1, name: 'Attack from Mars', brand: { name: 'Bally' }, year: 1995, code: 'afm' }
const RELEASE = {
  table: { link: 'http://cdn.test/afm.vpx', name: 'Attack from Mars (Bally 1995).vpx' },
  rom: { link: 'http://cdn.test/afm_113b.zip', name: 'afm_113b.zip' },
  version: '1.1.0',
  useLegacy: 0,
}

let host: TableHost
let service: TableService

beforeEach(() => {
  host = new TableHost().install()
  service = new TableService().install()
  signIn(ALICE)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

cleanUpAfterEach()

function offer(reply: unknown): void {
  service.on('GET /api/v1/pinball/1/download', () => json(200, reply))
}

function setup() {
  const download = withSetup(() => ({ ...useTableDownload(), tables: useTablesStore() }))
  return download
}

describe('percent of the dialog', () => {
  it.each([
    [999, 1000, 49, 99],
    [1000, 1000, 50, 100],
    [1, 3, 16, 66],
    [0, 1000, 0, 50],
  ])('%i of %i bytes gives %i for the table file and %i for the ROM', (progressTotal, total, table, rom) => {
    expect(downloadPercent({ progressTotal, total }, 0)).toBe(table)
    expect(downloadPercent({ progressTotal, total }, 1)).toBe(rom)
  })

  it('has no share while the reply announces no size', () => {
    expect(downloadPercent({ progressTotal: 512, total: 0 }, 0)).toBeUndefined()
    expect(downloadPercent({ progressTotal: 0, total: 0 }, 1)).toBeUndefined()
  })

  it('follows the messages of both files, keeps the bar indeterminate without a size, and keeps values over zero-byte files', async () => {
    offer(RELEASE)
    const download = setup()
    const seen: [number, boolean][] = []
    host.on('plugin:upload|download', (args: Args) => {
      if (args.url.endsWith('.vpx')) {
        emitProgress(host, args, 999, 1000)
        seen.push([download.downloadProgress.value, download.isSizeUnknown.value])
        emitProgress(host, args, 1000, 1000)
        seen.push([download.downloadProgress.value, download.isSizeUnknown.value])
      } else {
        // The ROM announces no size: the percent stays where the table file left it.
        emitProgress(host, args, 4096, 0)
        seen.push([download.downloadProgress.value, download.isSizeUnknown.value])
      }
      return null
    })
    await download.downloadTable(TABLE)
    expect(seen).toEqual([
      [49, false],
      [50, false],
      [50, true],
    ])
    expect(download.isSizeUnknown.value).toBe(false)

    // Zero-byte files send no message at all.
    host.on('plugin:upload|download', () => null)
    download.tables.installedTables.length = 0
    await download.downloadTable(TABLE)
    expect(download.downloadProgress.value).toBe(0)
  })

  it('shows the previous flow’s last percent until the next download reply arrives, then 0', async () => {
    offer(RELEASE)
    host.on('plugin:upload|download', (args: Args) => {
      emitProgress(host, args, 1, 3)
      return null
    })
    const download = setup()
    await download.downloadTable(TABLE)
    expect(download.downloadProgress.value).toBe(66)

    const reply = deferred<Response>()
    service.on('GET /api/v1/pinball/1/download', () => reply.promise)
    let percentAtDownload: number | undefined
    host.on('plugin:upload|download', () => {
      percentAtDownload ??= download.downloadProgress.value
      return null
    })
    const second = download.downloadTable(TABLE)
    await flushPromises()
    expect(download.isDownloading.value).toBe(true)
    expect(download.downloadProgress.value).toBe(66)
    reply.resolve(json(200, RELEASE))
    await second
    expect(percentAtDownload).toBe(0)
  })
})

describe('installation', () => {
  it('downloads both files into the temporary folder, installs them and records the table at once', async () => {
    offer(RELEASE)
    const download = setup()
    const install = deferred<null>()
    let downloadingDuringInstall: boolean | undefined
    host.on('call_vp_install_table', () => {
      downloadingDuringInstall = download.isDownloading.value
      return install.promise
    })
    let saved = false
    host.on('plugin:store|save', () => {
      saved = true
      return new Promise(() => {})
    })

    const flow = download.downloadTable(TABLE)
    expect(download.isDownloading.value).toBe(true)
    await expect.poll(() => downloadingDuringInstall).toBe(true)
    expect(download.tables.installedTables).toEqual([])
    install.resolve(null)
    // The save never answers, and the flow does not wait for it.
    await flow
    await expect.poll(() => saved).toBe(true)
    expect(download.isDownloading.value).toBe(false)

    expect(host.callsOf('plugin:path|resolve_directory')).toEqual([{ directory: 12 }])
    expect(host.callsOf('plugin:upload|download').map(({ url, filePath, headers }) => ({ url, filePath, headers }))).toEqual([
      { url: RELEASE.table.link, filePath: `/tmp/${RELEASE.table.name}`, headers: {} },
      { url: RELEASE.rom.link, filePath: '/tmp/afm_113b.zip', headers: {} },
    ])
    expect(host.callsOf('call_vp_install_table')).toEqual([{ tableFile: RELEASE.table.name, romFile: 'afm_113b.zip' }])
    expect(download.tables.installedTables).toEqual([
      {
        ...TABLE,
        installed: { version: '1.1.0', vpxFile: RELEASE.table.name, romFile: 'afm_113b.zip', useLegacy: 0 },
      },
    ])
    expect(service.requestsTo('GET /api/v1/pinball/1/download')[0].headers.get('Authorization')).toBe('Bearer token-1')
    expect(toastTexts()).toEqual([])
  })

  const refused = [
    ['a table name with a backslash', { ...RELEASE, table: { ...RELEASE.table, name: 'tables\\evil.vpx' } }, 'tables\\evil.vpx'],
    ['a table name with a slash', { ...RELEASE, table: { ...RELEASE.table, name: '../evil.vpx' } }, '../evil.vpx'],
    ['an empty ROM name', { ...RELEASE, rom: { ...RELEASE.rom, name: '' } }, ''],
    ['the ROM name ..', { ...RELEASE, rom: { ...RELEASE.rom, name: '..' } }, '..'],
    ['the table name .', { ...RELEASE, table: { ...RELEASE.table, name: '.' } }, '.'],
    ['a ROM without a name', { ...RELEASE, rom: { link: RELEASE.rom.link } }, 'undefined'],
  ] as const

  it.each(refused)('refuses %s before anything is downloaded', async (_case, reply, name) => {
    offer(reply)
    const download = setup()
    await expect(download.downloadTable(TABLE)).rejects.toThrow(new Error(`refused file name from the service: ${name}`))
    expect(host.callsOf('plugin:upload|download')).toEqual([])
    expect(host.callsOf('call_vp_install_table')).toEqual([])
    expect(download.tables.installedTables).toEqual([])
    expect(download.isDownloading.value).toBe(false)
    expect(toastTexts()).toEqual([INSTALL_FAILED_MESSAGE])
  })

  // The reason: a host's plain text, or the fields of the error.
  const failures: [string, () => void, number, unknown][] = [
    [
      'a reply without the ROM',
      () => offer({ ...RELEASE, rom: undefined }),
      1,
      { message: 'the release lacks its table or its ROM file' },
    ],
    [
      'a refused download request',
      () => service.on('GET /api/v1/pinball/1/download', () => json(403, { errors: ['no'] })),
      0,
      { name: 'ApiError', status: 403 },
    ],
    [
      'a file answered with 404',
      () => (offer(RELEASE), host.fail('plugin:upload|download', 'HTTP status 404')),
      1,
      'HTTP status 404',
    ],
    [
      'a refused installation',
      () => (offer(RELEASE), host.fail('call_vp_install_table', 'could not copy the ROM file afm_113b.zip')),
      2,
      'could not copy the ROM file afm_113b.zip',
    ],
    [
      'an unresolvable temporary folder',
      () => host.fail('plugin:path|resolve_directory', 'no temporary folder'),
      0,
      'no temporary folder',
    ],
  ]

  it.each(failures)(
    'fails on %s: the dialog closes, nothing is recorded, the user is told',
    async (_case, arrange, downloads, reason) => {
      arrange()
      const download = setup()
      const outcome = download.downloadTable(TABLE)
      if (typeof reason === 'string') await expect(outcome).rejects.toBe(reason)
      else await expect(outcome).rejects.toMatchObject(reason as object)
      expect(host.callsOf('plugin:upload|download')).toHaveLength(downloads)
      expect(download.tables.installedTables).toEqual([])
      expect(host.callsOf('plugin:store|set')).toEqual([])
      expect(download.isDownloading.value).toBe(false)
      expect(toastTexts()).toEqual([INSTALL_FAILED_MESSAGE])
    },
  )
})
