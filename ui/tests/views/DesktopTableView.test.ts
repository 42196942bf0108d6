import { flushPromises, type DOMWrapper, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, RouterView, type Router } from 'vue-router'
import type { InstalledTable, Pinball } from '@/api/models'
import DesktopDownloadModal from '@/components/DesktopDownloadModal.vue'
import ProfileCard from '@/components/ProfileCard.vue'
import { loadPage } from '@/page/loadPage'
import { PLAY_FAILED_MESSAGE, SCORES_NOT_READ, SCORES_NOT_UPLOADED } from '@/composables/usePlayTable'
import { RESET_REFUSED, SIGN_OUT_REFUSED } from '@/composables/useRunningGame'
import { COPY_NOT_KEPT } from '@/composables/useVpxRunner'
import DesktopSettingsView from '@/views/DesktopSettingsView.vue'
import { INSTALL_FAILED_MESSAGE } from '@/composables/useTableDownload'
import { useTablesStore } from '@/stores/tables'
import type { Args, HostCommand } from '../support/fakeHost'
import { deferred, json, networkFailure } from '../support/fakeService'
import { createAppRouter } from '@/router'
import { loadRouteViews, mountWithApp } from '../support/mount'
import {
  ALICE,
  bytes,
  cleanUpAfterEach,
  installTracker,
  signIn,
  stubLayout,
  TableHost,
  TableService,
  toastTexts,
} from '../support/tableFlows'

vi.mock('@/page/loadPage', () => ({ loadPage: vi.fn() }))

const AFM: Pinball = {
  id: 1,
  name: 'Attack from Mars',
  brand: { name: 'Bally' },
  year: 1995,
  provider_name: 'VPW',
  provider_link: 'https://vpw.test/afm',
  code: 'afm',
}
const MM: Pinball = { id: 2, name: 'Medieval Madness', brand: { name: 'Williams' }, year: 1997, code: 'mm' }
const RELEASE = {
  table: { link: 'http://cdn.test/afm.vpx', name: 'afm.vpx' },
  rom: { link: 'http://cdn.test/afm_113b.zip', name: 'afm_113b.zip' },
  version: '1.1.0',
  useLegacy: 0,
}
const INSTALLED_AFM: InstalledTable = {
  ...AFM,
  installed: { version: '1.1.0', vpxFile: 'afm.vpx', romFile: 'afm_113b.zip', useLegacy: 0 },
}

let host: TableHost
let service: TableService
let tracker: ReturnType<typeof installTracker>

const Root = defineComponent({ render: () => h(RouterView) })

// The views that the routes load lazily are imported before the tests, not inside their waits.
beforeAll(() => loadRouteViews())

beforeEach(() => {
  host = new TableHost().install()
  service = new TableService()
    .on('GET /api/v1/pinball/1', () => json(200, AFM))
    .on('GET /api/v1/pinball/2', () => json(200, MM))
    .on('GET /api/v1/pinball/1/scores', () =>
      json(200, [
        { initials: 'BOB', score: 1234567 },
        { initials: 'YOU', score: 1000 },
      ]),
    )
    .on('GET /api/v1/pinball/2/scores', () => json(200, []))
    .on('GET /api/v1/pinball/1/download', () => json(200, RELEASE))
    .on('GET /api/v1/pinball/1/download/1.1.0/nvram', () => json(200, 'http://cdn.test/cdn/nvram/afm.nv'))
    .on('GET /cdn/nvram/afm.nv', () => new Response(bytes('service image')))
    .on('POST /api/v1/pinball/1/score', () => json(201, { id: 1 }))
    .install()
  tracker = installTracker()
  stubLayout()
  signIn(ALICE)
  vi.mocked(loadPage).mockClear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

cleanUpAfterEach()

async function openPage(path: string, installed: InstalledTable[] = []) {
  // The real route table: the page lives in the signed-in shell, cached like every child view.
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const { wrapper } = mountWithApp(Root, router)
  useTablesStore().installedTables.push(...installed)
  // The route's views load lazily, as in the page.
  await expect.poll(() => wrapper.find('.desktop-table').exists()).toBe(true)
  await flushPromises()
  return { wrapper, router }
}

async function go(router: Router, path: string): Promise<void> {
  await router.push(path)
  await flushPromises()
}

const page = (wrapper: VueWrapper) => wrapper.find('.desktop-table')
const mainButton = (wrapper: VueWrapper) => wrapper.find('.desktop-table__main-button')
const updateButton = (wrapper: VueWrapper) => wrapper.find('.desktop-table__update-scores')

function buttonState(button: DOMWrapper<Element>) {
  return {
    label: button.text(),
    disabled: button.attributes('disabled') !== undefined,
    busy: button.find('.va-button__loader').exists(),
  }
}

function scoreRows(wrapper: VueWrapper): string[][] {
  return wrapper.findAll('.desktop-table__table tbody tr').map((row) => row.findAll('td').map((cell) => cell.text()))
}

function presence(): string[] {
  return host.callsOf('update_discord_presence').map(({ details, image }) => `${details}|${image}`)
}

describe('table page', () => {
  it('shows the table, its maker, its credit link and its scores, with a way back to the store', async () => {
    const { wrapper } = await openPage('/desktop/table/1?from=store')
    expect(wrapper.find('h2.va-h2').text()).toBe('Attack from Mars')
    expect(wrapper.find('h3.va-h4').text()).toBe('Bally - 1995')
    expect(wrapper.find('.desktop-table__image').attributes('src')).toBe('http://127.0.0.1:8787/cdn/pinball/1/flyer.webp')
    const back = wrapper.find('a.va-link')
    expect([back.text(), back.attributes('href')]).toEqual(['Back to store', '/desktop/store'])
    expect(wrapper.find('.desktop-table__credit').text()).toBe('This table has been made by VPW')
    expect(wrapper.findAll('.desktop-table__table th').map((th) => th.text())).toEqual(['Position', 'Name', 'Score'])
    expect(scoreRows(wrapper)).toEqual([
      ['1', 'BOB', '1,234,567'],
      ['2', 'YOU', '1,000'],
    ])

    await wrapper.find('.desktop-table__credit a').trigger('click')
    expect(host.callsOf('plugin:shell|open')).toEqual([{ path: 'https://vpw.test/afm' }])
  })

  it.each([
    ['/desktop/table/2?from=play', 'Back to tables', '/desktop/play'],
    ['/desktop/table/2', 'Back to tables', '/desktop/play'],
    ['/desktop/table/2?from=other', 'Back to tables', '/desktop/play'],
  ])('at %s leads back with %j to %s', async (path, label, target) => {
    const { wrapper } = await openPage(path)
    const back = wrapper.find('a.va-link')
    expect([back.text(), back.attributes('href')]).toEqual([label, target])
  })

  it('without a maker, a credit link or any score', async () => {
    service.on('GET /api/v1/pinball/2', () => json(200, { ...MM, brand: null, provider_name: 'jpsalas', provider_link: '' }))
    const { wrapper } = await openPage('/desktop/table/2')
    expect(wrapper.find('h3.va-h4').text()).toBe('- 1997')
    expect(wrapper.find('.desktop-table__credit').text()).toBe('This table has been made by jpsalas')
    expect(wrapper.find('.desktop-table__credit a').exists()).toBe(false)
    expect(scoreRows(wrapper)).toEqual([])

    service.on('GET /api/v1/pinball/2', () => json(200, MM))
    const other = await openPage('/desktop/table/2')
    expect(other.wrapper.find('.desktop-table__credit').exists()).toBe(false)
  })

  it('loads again on every id and keeps only the replies for the id it shows', async () => {
    const slowTable = deferred<Response>()
    const slowScores = deferred<Response>()
    service.on('GET /api/v1/pinball/1', () => slowTable.promise)
    service.on('GET /api/v1/pinball/1/scores', () => slowScores.promise)
    const { wrapper, router } = await openPage('/desktop/table/1')
    expect(page(wrapper).find('.loading-overlay').exists()).toBe(true)
    await go(router, '/desktop/table/2')
    expect(wrapper.find('h2.va-h2').text()).toBe('Medieval Madness')
    slowTable.resolve(json(200, AFM))
    slowScores.resolve(json(200, [{ initials: 'OLD', score: 1 }]))
    await flushPromises()
    expect(wrapper.find('h2.va-h2').text()).toBe('Medieval Madness')
    expect(scoreRows(wrapper)).toEqual([])
    expect(page(wrapper).find('.loading-overlay').exists()).toBe(false)

    service.on('GET /api/v1/pinball/1', () => json(200, AFM))
    service.on('GET /api/v1/pinball/1/scores', () => json(200, []))
    await go(router, '/desktop/play')
    await go(router, '/desktop/table/1')
    await go(router, '/desktop/play')
    await go(router, '/desktop/table/1')
    expect(service.requestsTo('GET /api/v1/pinball/1')).toHaveLength(3)
    expect(service.requestsTo('GET /api/v1/pinball/1/scores')).toHaveLength(3)
    expect(wrapper.find('h2.va-h2').text()).toBe('Attack from Mars')
  })

  it('a failed load shows why and offers no Play; the table shown before never stands under another id', async () => {
    const { wrapper, router } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    expect(mainButton(wrapper).text()).toBe('Play')
    service.on('GET /api/v1/pinball/2', () => json(500, { errors: ['Table 2 is being updated'] }))
    await go(router, '/desktop/table/2?from=store')
    expect(wrapper.find('.desktop-table__load-failure').text()).toBe('This table could not be loaded: Table 2 is being updated')
    expect(wrapper.find('a.va-link').text()).toBe('Back to store')
    expect(wrapper.find('h2.va-h2').exists()).toBe(false)
    expect(mainButton(wrapper).exists()).toBe(false)
    expect(updateButton(wrapper).exists()).toBe(false)
    expect(scoreRows(wrapper)).toEqual([])
    expect(page(wrapper).find('.loading-overlay').exists()).toBe(false)

    // Trying again loads the table of the route's id, with its own scores.
    service.on('GET /api/v1/pinball/2', () => json(200, MM))
    await wrapper.find('.desktop-table__retry').trigger('click')
    await flushPromises()
    expect(wrapper.find('.desktop-table__load-failure').exists()).toBe(false)
    expect(wrapper.find('h2.va-h2').text()).toBe('Medieval Madness')
    expect(mainButton(wrapper).text()).toBe('Install')
    expect(scoreRows(wrapper)).toEqual([])
  })

  it('scores that fail to load for another table show none, not the scores shown before', async () => {
    const { wrapper, router } = await openPage('/desktop/table/1')
    expect(scoreRows(wrapper)).toHaveLength(2)
    service.on('GET /api/v1/pinball/2/scores', () => json(500, { errors: ['down'] }))
    await go(router, '/desktop/table/2')
    expect(wrapper.find('h2.va-h2').text()).toBe('Medieval Madness')
    expect(scoreRows(wrapper)).toEqual([])

    // A failed reload of the same table keeps its list.
    await go(router, '/desktop/table/1')
    service.on('GET /api/v1/pinball/1/scores', () => json(500, { errors: ['down'] }))
    await go(router, '/desktop/play')
    await go(router, '/desktop/table/1')
    expect(scoreRows(wrapper)).toHaveLength(2)
  })

  it('Play, once the table in view loads, plays that table with its own id and record', async () => {
    const answer = deferred()
    const { wrapper, router } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    service.on('GET /api/v1/pinball/2', async () => (await answer.promise, networkFailure()))
    await go(router, '/desktop/table/2')
    // While table 2 loads nothing of table 1 can be played.
    expect(mainButton(wrapper).exists()).toBe(false)
    answer.resolve()
    await flushPromises()
    expect(mainButton(wrapper).exists()).toBe(false)
    expect(wrapper.find('.desktop-table__load-failure').text()).toBe('This table could not be loaded: Failed to fetch')

    await go(router, '/desktop/table/1')
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(service.requestsTo('GET /api/v1/pinball/1/download/1.1.0/nvram')).toHaveLength(1)
    expect(host.callsOf('run_vpx')).toEqual([{ tableName: 'afm.vpx', useLegacy: false }])
    expect(host.callsOf('get_rom_file')).toEqual([{ romFile: 'afm_113b.zip' }])
  })
})

describe('main button', () => {
  it('installs: "Install", then "Downloading..." disabled and busy in the dialog, then "Play" with scores enabled without a reload', async () => {
    const file = deferred<null>()
    host.on('plugin:upload|download', (args: Args) => (args.url.endsWith('.vpx') ? file.promise : null))
    const { wrapper } = await openPage('/desktop/table/1?from=store')
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Install', disabled: false, busy: false })
    expect(mainButton(wrapper).classes().join(' ')).not.toMatch(/warning|success/)
    expect(buttonState(updateButton(wrapper)).disabled).toBe(true)

    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Downloading...', disabled: true, busy: true })
    expect(document.querySelector('.download-modal h1')?.textContent).toBe('Downloading Attack from Mars...')
    expect(tracker.events).toEqual([['download_table', { table: 'Attack from Mars' }]])

    file.resolve(null)
    await flushPromises()
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Play', disabled: false, busy: false })
    expect(buttonState(updateButton(wrapper)).disabled).toBe(false)
    expect(useTablesStore().installedTables.map((table) => table.id)).toEqual([1])
  })

  it.each<[string, HostCommand, string]>([
    ['a file cannot be downloaded', 'plugin:upload|download', 'HTTP status 404'],
    ['a file cannot be copied into the framework folder', 'call_vp_install_table', 'could not copy the table file afm.vpx'],
  ])('when %s: "Install" again, the failure toast, nothing recorded', async (_case, cmd, text) => {
    host.fail(cmd, text)
    const { wrapper } = await openPage('/desktop/table/1')
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Install', disabled: false, busy: false })
    expect(buttonState(updateButton(wrapper)).disabled).toBe(true)
    expect(toastTexts()).toEqual([INSTALL_FAILED_MESSAGE])
    expect(useTablesStore().installedTables).toEqual([])
    expect(host.store.has('tables')).toBe(false)
  })

  it('plays: disabled and busy for the whole game on every table, "Update scores" stays usable', async () => {
    const game = deferred<null>()
    host.game = () => game.promise
    const { wrapper, router } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Play', disabled: true, busy: true })
    expect(buttonState(updateButton(wrapper))).toEqual({ label: 'Update scores', disabled: false, busy: false })
    await go(router, '/desktop/table/2')
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Install', disabled: true, busy: true })
    game.resolve(null)
    await flushPromises()
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Install', disabled: false, busy: false })
  })

  it('a play finishes for the table it started with, wherever the page has moved', async () => {
    const game = deferred<null>()
    host.game = () => {
      host.files.set('framework/VPinMame/nvram/afm_113b.nv', bytes('after the game'))
      return game.promise
    }
    const { wrapper, router } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    await go(router, '/desktop/table/2')
    service.on('GET /api/v1/pinball/2/scores', () => json(200, [{ initials: 'NEW', score: 5 }]))
    game.resolve(null)
    await flushPromises()

    expect(tracker.events).toEqual([
      ['start_play', { table: 'Attack from Mars' }],
      ['stop_play', { table: 'Attack from Mars' }],
    ])
    expect(presence()).toEqual(['Playing Attack from Mars|afm', 'In Main Menu|'])
    expect(host.callsOf('get_rom_file')).toEqual([{ romFile: 'afm_113b.zip' }])
    expect(service.forms).toEqual([
      {
        path: '/api/v1/pinball/1/score',
        authorization: 'Bearer token-1',
        fields: { release: '1.1.0' },
        files: { file: { name: 'blob', type: '', content: 'after the game' } },
      },
    ])
    // The reload after the upload is the page's, which now shows the second table.
    expect(scoreRows(wrapper)).toEqual([['1', 'NEW', '5']])
  })

  it('a play that cannot start tells the user, frees the button and goes back to the main menu', async () => {
    host.fail('run_vpx', 'OK')
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([PLAY_FAILED_MESSAGE])
    expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Play', disabled: false, busy: false })
    expect(presence()).toEqual(['Playing Attack from Mars|afm', 'In Main Menu|'])
    expect(tracker.events.map(([name]) => name)).toEqual(['start_play', 'stop_play'])
    expect(host.callsOf('get_rom_file')).toEqual([])
  })

  it('goes on without the tracker', async () => {
    vi.stubGlobal('umami', undefined)
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(host.callsOf('run_vpx')).toHaveLength(1)
    expect(presence()).toEqual(['Playing Attack from Mars|afm', 'In Main Menu|'])
  })
})

describe('a game that ran keeps its scores', () => {
  const NVRAM = 'framework/VPinMame/nvram/afm_113b.nv'

  const afterGame: [string, () => void, string[], number][] = [
    [
      'the copy of the NVRAM fails',
      () => host.fail('plugin:fs|copy_file', 'failed to copy: disk full'),
      [`${COPY_NOT_KEPT}failed to copy: disk full`],
      1,
    ],
    [
      'the mark of the copy fails',
      () => host.fail('plugin:store|save', 'store unavailable'),
      [`${COPY_NOT_KEPT}store unavailable`],
      1,
    ],
    [
      'the NVRAM cannot be read',
      () => host.fail('get_rom_file', 'Error reading nvram'),
      [`${SCORES_NOT_READ}Error reading nvram`],
      0,
    ],
    [
      'the copy fails and the service refuses the scores',
      () => {
        host.fail('plugin:fs|copy_file', 'failed to copy')
        service.on('POST /api/v1/pinball/1/score', () => json(500, { errors: ['down'] }))
      },
      [`${COPY_NOT_KEPT}failed to copy`, `${SCORES_NOT_UPLOADED}down`],
      1,
    ],
    [
      'the service refuses the scores with its own message',
      () => service.on('POST /api/v1/pinball/1/score', () => json(422, { errors: ['Release 1.1.0 is not the latest'] })),
      [`${SCORES_NOT_UPLOADED}Release 1.1.0 is not the latest`],
      1,
    ],
    [
      'the service refuses the scores without a message',
      () =>
        service.on('POST /api/v1/pinball/1/score', () => new Response(null, { status: 422, statusText: 'Unprocessable Entity' })),
      [`${SCORES_NOT_UPLOADED}The service answered with status 422 (Unprocessable Entity)`],
      1,
    ],
  ]

  it.each(afterGame)(
    'when %s after the game: says so, and the game’s scores still go out when they can be read',
    async (_case, arrange, toasts, posts) => {
      host.game = () => void host.files.set(NVRAM, bytes('after the game'))
      arrange()
      const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
      await mainButton(wrapper).trigger('click')
      await flushPromises()
      expect(host.callsOf('run_vpx')).toHaveLength(1)
      expect(toastTexts()).toEqual(toasts)
      expect(toastTexts()).not.toContain(PLAY_FAILED_MESSAGE)
      expect(service.forms.map((form) => form.files.file.content)).toEqual(posts ? ['after the game'] : [])
      expect(buttonState(mainButton(wrapper))).toEqual({ label: 'Play', disabled: false, busy: false })
      expect(presence()).toEqual(['Playing Attack from Mars|afm', 'In Main Menu|'])
      expect(tracker.events.map(([name]) => name)).toEqual(['start_play', 'stop_play'])
    },
  )
})

describe('while a game runs', () => {
  const RESET_QUESTION = 'Are you sure you want to reset the installation? This will remove all your data.'
  // The running state belongs to the page: a test that stops halfway must not leave a game running.
  const games: ReturnType<typeof deferred<null>>[] = []
  const heldGame = () => {
    const game = deferred<null>()
    games.push(game)
    return game
  }

  afterEach(async () => {
    for (const game of games.splice(0)) game.resolve(null)
    await flushPromises()
  })

  function dialogButton(label: string): HTMLElement {
    const found = [...document.querySelectorAll<HTMLElement>('.va-modal button')].find(
      (candidate) => candidate.textContent?.trim() === label,
    )
    if (!found) throw new Error(`no dialog button ${label}`)
    return found
  }

  it('reset and sign-out are refused with a reason until the game’s scores are sent', async () => {
    const game = heldGame()
    const post = deferred<Response>()
    host.game = () => game.promise
    host.files.set('framework/VPinMame/nvram/afm_113b.nv', bytes('scores'))
    service.on('POST /api/v1/pinball/1/score', () => post.promise)
    host.on('reset_setup', () => null)
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    const settings = mountWithApp(DesktopSettingsView).wrapper
    const profile = mountWithApp(ProfileCard).wrapper
    const reset = () => settings.find('.desktop-settings__reset')
    const logoutButton = () => profile.find('.profile-card__header-actions button')

    // A question opened before the game is answered during it: still refused.
    await reset().trigger('click')
    await expect.poll(() => document.querySelector('.va-modal__message')?.textContent).toBe(RESET_QUESTION)
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(host.callsOf('run_vpx')).toHaveLength(1)
    dialogButton('OK').click()
    await flushPromises()

    expect(reset().attributes('disabled')).toBeDefined()
    expect(settings.find('.desktop-settings__refusal').text()).toBe(RESET_REFUSED)
    expect(logoutButton().attributes('disabled')).toBeDefined()
    expect(logoutButton().attributes('title')).toBe(SIGN_OUT_REFUSED)
    expect(profile.find('.profile-card__refusal').text()).toBe(SIGN_OUT_REFUSED)
    await reset().trigger('click')
    await profile.find('.profile-card__header-actions .va-icon').trigger('click')
    await flushPromises()
    expect(document.querySelector('.va-modal')).toBeNull()

    // The engine has exited; the refusal holds until the upload is answered.
    game.resolve(null)
    await flushPromises()
    expect(service.forms).toHaveLength(1)
    expect(reset().attributes('disabled')).toBeDefined()
    post.resolve(json(201, { id: 1 }))
    await flushPromises()
    expect(reset().attributes('disabled')).toBeUndefined()
    expect(logoutButton().attributes('disabled')).toBeUndefined()
    expect(settings.find('.desktop-settings__refusal').exists()).toBe(false)
    expect(profile.find('.profile-card__refusal').exists()).toBe(false)

    expect(host.commands().filter((cmd) => /store\|clear|reset_setup|delete_token/.test(cmd))).toEqual([])
    expect(loadPage).not.toHaveBeenCalled()
  })

  it('a sign-out question opened before the game is refused when answered during it', async () => {
    const game = heldGame()
    host.game = () => game.promise
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    const profile = mountWithApp(ProfileCard).wrapper
    await profile.find('.profile-card__header-actions .va-icon').trigger('click')
    await expect.poll(() => document.querySelector('.va-modal')?.textContent).toContain('Are you sure you want to logout?')
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    dialogButton('OK').click()
    await flushPromises()
    expect(host.callsOf('plugin:credential|delete_token')).toEqual([])
    expect(loadPage).not.toHaveBeenCalled()
    game.resolve(null)
    await flushPromises()
  })

  it('a play that cannot start frees reset and sign-out at once', async () => {
    host.fail('run_vpx', 'failed to run')
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    const settings = mountWithApp(DesktopSettingsView).wrapper
    await mainButton(wrapper).trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([PLAY_FAILED_MESSAGE])
    expect(settings.find('.desktop-settings__reset').attributes('disabled')).toBeUndefined()
  })
})

describe('Update scores', () => {
  it('sends the NVRAM on every click and reloads the scores after each answer', async () => {
    host.files.set('framework/VPinMame/nvram/afm_113b.nv', bytes('scores'))
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await updateButton(wrapper).trigger('click')
    await updateButton(wrapper).trigger('click')
    await flushPromises()
    expect(service.forms.map((form) => [form.path, form.fields.release, form.files.file.content])).toEqual([
      ['/api/v1/pinball/1/score', '1.1.0', 'scores'],
      ['/api/v1/pinball/1/score', '1.1.0', 'scores'],
    ])
    expect(service.requestsTo('GET /api/v1/pinball/1/scores')).toHaveLength(3)
  })

  it.each([
    ['no NVRAM', () => host.files.clear(), 0],
    ['a refused read', () => host.fail('get_rom_file', 'Error checking if nvram exists'), 0],
    ['a refused post', () => service.on('POST /api/v1/pinball/1/score', () => json(422, { errors: ['not an NVRAM'] })), 1],
  ])('with %s: nothing reloaded, nothing shown', async (_case, arrange, posts) => {
    host.files.set('framework/VPinMame/nvram/afm_113b.nv', bytes('scores'))
    arrange()
    const { wrapper } = await openPage('/desktop/table/1', [INSTALLED_AFM])
    await updateButton(wrapper).trigger('click')
    await flushPromises()
    expect(service.forms).toHaveLength(posts)
    expect(service.requestsTo('GET /api/v1/pinball/1/scores')).toHaveLength(1)
    expect(toastTexts()).toEqual([])
  })
})

describe('download dialog', () => {
  async function openDialog(props: { percent: number; indeterminate?: boolean }) {
    const { wrapper } = mountWithApp(DesktopDownloadModal)
    await wrapper.setProps({ isOpen: true, table: { name: 'Black Hole' }, ...props })
    await flushPromises()
    return wrapper
  }

  const bar = () => document.querySelector('.download-modal .download-modal__progress')

  it('shows the table and the percent, and neither Escape nor a click outside closes it', async () => {
    const wrapper = await openDialog({ percent: 66 })
    expect(document.querySelector('.download-modal h1')?.textContent).toBe('Downloading Black Hole...')
    expect(bar()?.getAttribute('aria-valuenow')).toBe('66')
    expect(bar()?.textContent?.trim()).toBe('66%')
    expect(document.querySelectorAll('.download-modal button')).toHaveLength(0)

    window.dispatchEvent(new KeyboardEvent('keyup', { code: 'Escape', key: 'Escape' }))
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await new Promise((resolve) => setTimeout(resolve, 10))
    await flushPromises()
    expect(document.querySelector('.download-modal h1')).not.toBeNull()

    await wrapper.setProps({ isOpen: false })
    await expect.poll(() => document.querySelector('.download-modal h1')).toBeNull()
  })

  it('runs without a share while the download announces no size', async () => {
    await openDialog({ percent: 50, indeterminate: true })
    expect(bar()?.querySelector('.va-progress-bar__progress--indeterminate-start')).not.toBeNull()
    expect(bar()?.textContent?.trim()).toBe('')
  })
})
