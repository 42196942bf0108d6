import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { InstalledRelease, User } from '@/api/models'
import { AfterGameFailure, COPY_NOT_KEPT, nvramPath, romFileStem, useVpxRunner } from '@/composables/useVpxRunner'
import type { HostCommand } from '../support/fakeHost'
import { json, networkFailure } from '../support/fakeService'
import { ALICE, BOB, bytes, cleanUpAfterEach, signIn, TableHost, TableService, withSetup } from '../support/tableFlows'

const INSTALLED: InstalledRelease = { version: '1.1.0', vpxFile: 'afm.vpx', romFile: 'afm_113b.zip', useLegacy: 0 }
const NVRAM = 'framework/VPinMame/nvram/afm_113b.nv'
const NVRAM_ADDRESS = 'GET /api/v1/pinball/1/download/1.1.0/nvram'

let host: TableHost
let service: TableService
/** The NVRAM file as the engine found it at each game's start. */
let atStart: (string | undefined)[]

beforeEach(() => {
  host = new TableHost().install()
  service = new TableService().install()
  atStart = []
  host.game = () => {
    atStart.push(host.text(NVRAM))
    // The game adds a score to whatever NVRAM was in place.
    host.files.set(NVRAM, bytes(`${host.text(NVRAM) ?? ''}+game`))
    return null
  }
  serveNvram('service image')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

cleanUpAfterEach()

/** The service's NVRAM for the release; `content` null answers the image's address with 403. */
function serveNvram(content: string | null): void {
  service.on(NVRAM_ADDRESS, () => json(200, 'http://cdn.test/cdn/nvram/afm.nv'))
  service.on('GET /cdn/nvram/afm.nv', () =>
    content === null ? new Response('denied', { status: 403 }) : new Response(bytes(content)),
  )
}

async function play(user: User | null, runner = withSetup(() => useVpxRunner()), installed = INSTALLED) {
  signIn(user)
  await runner.runVpx(installed, '1')
  return runner
}

const copyOf = (user: User) => `${NVRAM}.${user.uuid}`

describe('NVRAM file names', () => {
  it.each([
    ['abc.zip', 'abc'],
    ['a.b.zip', 'a.b'],
    ['rom', 'rom'],
    ['.zip', '.zip'],
    ['sub\\x.zip', 'x'],
    ['', 'roms'],
  ])('names the NVRAM of %j by the stem %j, as the native core reads it back', (rom, stem) => {
    expect(romFileStem(rom)).toBe(stem)
    expect(nvramPath(rom)).toBe(`framework/VPinMame/nvram/${stem}.nv`)
  })

  it('refuses a ROM name that leaves the folder', () => {
    expect(() => romFileStem('..')).toThrow()
  })

  it('prepares a.b.nv for the ROM a.b.zip, the file that the score upload reads', async () => {
    await play(ALICE, undefined, { ...INSTALLED, romFile: 'a.b.zip' })
    expect(host.text('framework/VPinMame/nvram/a.b.nv')).toBe('service image')
    expect(host.files.has('framework/VPinMame/nvram/a.nv')).toBe(false)
    expect(host.callsOf('get_rom_file')).toEqual([])
  })
})

describe('a play', () => {
  it('first play: asks both questions, fetches the service image without the token, then keeps the copy and marks it', async () => {
    await play(ALICE)
    expect(host.commands().filter((cmd) => /^(plugin:fs|plugin:store\|(get|set|save)$|run_vpx)/.test(cmd))).toEqual([
      'plugin:fs|exists',
      'plugin:store|get',
      'plugin:fs|write_file',
      'run_vpx',
      'plugin:fs|copy_file',
      'plugin:store|get',
      'plugin:store|set',
      'plugin:store|save',
    ])
    expect(host.callsOf('plugin:fs|exists')).toEqual([{ path: copyOf(ALICE), options: { baseDir: 14 } }])
    expect(host.callsOf('plugin:fs|write_file')).toEqual([
      { path: NVRAM, options: { baseDir: 14 }, content: Array.from(bytes('service image')) },
    ])
    expect(host.callsOf('run_vpx')).toEqual([{ tableName: 'afm.vpx', useLegacy: false }])
    expect(host.callsOf('plugin:fs|copy_file')).toEqual([
      { fromPath: NVRAM, toPath: copyOf(ALICE), options: { fromPathBaseDir: 14, toPathBaseDir: 14 } },
    ])
    expect(atStart).toEqual(['service image'])
    expect(host.text(copyOf(ALICE))).toBe('service image+game')
    expect(host.store.get('ram_mapping')).toEqual({ 'afm_113b.zip': { [ALICE.uuid]: true } })
    expect(service.requestsTo(NVRAM_ADDRESS)[0].headers.get('Authorization')).toBe('Bearer token-1')
    expect(service.requestsTo('GET /cdn/nvram/afm.nv')[0].headers.get('Authorization')).toBeNull()
  })

  it('second play: restores the copy, asks the service nothing and leaves the copy as the first play left it', async () => {
    const runner = await play(ALICE)
    host.calls.length = 0
    await play(ALICE, runner)
    expect(service.requestsTo(NVRAM_ADDRESS)).toHaveLength(1)
    expect(atStart).toEqual(['service image', 'service image+game'])
    expect(host.callsOf('plugin:fs|copy_file')).toEqual([
      { fromPath: copyOf(ALICE), toPath: NVRAM, options: { fromPathBaseDir: 14, toPathBaseDir: 14 } },
    ])
    expect(host.callsOf('plugin:store|set')).toEqual([])
    expect(host.text(copyOf(ALICE))).toBe('service image+game')
  })

  it('two users on one machine each get their own copy back', async () => {
    const runner = await play(ALICE)
    serveNvram('bob image')
    await play(BOB, runner)
    await play(ALICE, runner)
    await play(BOB, runner)
    expect(atStart).toEqual(['service image', 'bob image', 'service image+game', 'bob image+game'])
    expect(host.store.get('ram_mapping')).toEqual({ 'afm_113b.zip': { [ALICE.uuid]: true, [BOB.uuid]: true } })
  })

  it('a mark without its copy file goes back to the service and saves a new copy', async () => {
    host.store.set('ram_mapping', { 'afm_113b.zip': { [ALICE.uuid]: true }, 'other.zip': { x: true } })
    await play(ALICE)
    expect(atStart).toEqual(['service image'])
    expect(host.text(copyOf(ALICE))).toBe('service image+game')
    expect(host.store.get('ram_mapping')).toEqual({ 'afm_113b.zip': { [ALICE.uuid]: true }, 'other.zip': { x: true } })
  })

  it('a copy file without its mark goes back to the service', async () => {
    host.files.set(copyOf(ALICE), bytes('stale copy'))
    host.store.set('ram_mapping', { 'afm_113b.zip': { [ALICE.uuid]: 'yes' } })
    await play(ALICE)
    expect(atStart).toEqual(['service image'])
  })

  const unavailable: [string, () => void][] = [
    ['the service is offline', () => service.on(NVRAM_ADDRESS, () => networkFailure())],
    ['the service refuses the address', () => service.on(NVRAM_ADDRESS, () => json(403, { errors: ['no'] }))],
    ['the image answers 403', () => serveNvram(null)],
    ['the image cannot be fetched', () => service.on('GET /cdn/nvram/afm.nv', () => networkFailure())],
    ['the write is refused', () => host.fail('plugin:fs|write_file', 'forbidden path: x')],
  ]

  it.each(unavailable)(
    'when %s: a console message, the file in place is played and not kept as the user’s copy',
    async (_case, arrange) => {
      // Bob played before on this machine, so his NVRAM is the one in place.
      const runner = await play(BOB)
      arrange()
      host.calls.length = 0
      await play(ALICE, runner)
      expect(console.error).toHaveBeenCalled()
      expect(atStart[1]).toBe('service image+game')
      expect(host.files.has(copyOf(ALICE))).toBe(false)
      expect(host.callsOf('plugin:store|set')).toEqual([])
      expect(host.callsOf('run_vpx')).toHaveLength(1)
    },
  )

  it('without a user record: no copy is restored or kept and nothing is marked, but the service image is played', async () => {
    host.store.set('ram_mapping', { 'afm_113b.zip': { undefined: true } })
    host.files.set(`${NVRAM}.undefined`, bytes('someone'))
    await play(null)
    expect(atStart).toEqual(['service image'])
    expect(host.callsOf('plugin:fs|exists')).toEqual([])
    expect(host.callsOf('plugin:fs|copy_file')).toEqual([])
    expect(host.callsOf('plugin:store|set')).toEqual([])
  })

  it.each([
    [1, true],
    [true, false],
    ['1', false],
    [0, false],
    [undefined, false],
  ])('useLegacy %j starts the legacy engine: %j', async (useLegacy, legacy) => {
    await play(ALICE, undefined, { ...INSTALLED, useLegacy: useLegacy as number })
    expect(host.callsOf('run_vpx')).toEqual([{ tableName: 'afm.vpx', useLegacy: legacy }])
  })

  // The rejection: the host's text, or after the game an AfterGameFailure that says what failed.
  const stops: [string, HostCommand, string[], unknown][] = [
    ['the existence check', 'plugin:fs|exists', [], 'failed'],
    ['the mapping read', 'plugin:store|get', [], 'failed'],
    ['the engine start', 'run_vpx', ['run_vpx'], 'OK'],
    ['the copy after the game', 'plugin:fs|copy_file', ['run_vpx'], new AfterGameFailure('failed')],
  ]

  it.each(stops)('a failure of %s stops the play there', async (_case, cmd, reached, rejection) => {
    host.fail(cmd, cmd === 'run_vpx' ? 'OK' : 'failed')
    signIn(ALICE)
    const runner = withSetup(() => useVpxRunner())
    const outcome = runner.runVpx(INSTALLED, '1')
    if (rejection instanceof AfterGameFailure) {
      await expect(outcome).rejects.toBeInstanceOf(AfterGameFailure)
      await expect(outcome).rejects.toThrow(`${COPY_NOT_KEPT}failed`)
    } else await expect(outcome).rejects.toBe(rejection)
    expect(host.commands().filter((command) => command === 'run_vpx')).toEqual(reached)
    expect(host.callsOf('plugin:store|set')).toEqual([])
  })

  it('a restore that fails stops the play before the engine', async () => {
    const runner = await play(ALICE)
    host.fail('plugin:fs|copy_file', 'failed to copy')
    await expect(runner.runVpx(INSTALLED, '1')).rejects.toBe('failed to copy')
    expect(host.callsOf('run_vpx')).toHaveLength(1)
  })
})
