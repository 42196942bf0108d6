import { ref, toRaw, type Ref } from 'vue'
import { useToast } from 'vuestic-ui'
import type { InstalledRelease, InstalledTable, Pinball } from '@/api/models'
import { invoke } from '@/host/bridge'
import { trackEvent } from './analyticsEvents'
import { useApi } from './useApi'
import { useDiscord } from './useDiscord'
import { useVpxRunner } from './useVpxRunner'

export const PLAY_FAILED_MESSAGE = 'The table could not be started.'

export interface PlayTableSource {
  /** The table that the page shows. */
  table: Ref<Pinball | undefined>
  /** Its installed-table record, when it is installed. */
  installedTable: Ref<InstalledTable | undefined>
  /** The route's table id, as text. */
  tableId: Ref<string | undefined>
  /** Starts a reload of the page's high scores. */
  reloadScores: () => void
}

export function usePlayTable(source: PlayTableSource) {
  const api = useApi()
  const { runVpx } = useVpxRunner()
  const { updateDiscordPresence } = useDiscord()
  const { init: showToast } = useToast()

  /** True from the NVRAM preparation to the end of the copy step; one play at a time. */
  const isPlaying = ref(false)

  // Presence is best effort: Discord may not run at all.
  function setPresence(details: string, image = ''): void {
    updateDiscordPresence({ details, stateText: '', image }).catch(() => {})
  }

  /** Sends the ROM's NVRAM as the table's new scores; failures end the upload silently. */
  async function uploadScores(table: Pinball, installed: InstalledRelease): Promise<void> {
    try {
      const bytes = await invoke<number[]>('get_rom_file', { romFile: installed.romFile })
      if (!Array.isArray(bytes) || bytes.length === 0) return
      const file = new Blob([Uint8Array.from(bytes)])
      await api.pinball.postNvram(String(table.id), { file, release: String(installed.version) })
    } catch (error) {
      console.warn('score upload failed:', error)
      return
    }
    source.reloadScores()
  }

  /** Plays the page's table; every step uses the table as it was when the play began. */
  async function playTable(): Promise<void> {
    const table = source.table.value && toRaw(source.table.value)
    const record = source.installedTable.value && toRaw(source.installedTable.value)
    const id = source.tableId.value
    if (!table || !record || id === undefined) return
    const installed = record.installed
    const name = table.name

    trackEvent('start_play', { table: name })
    setPresence(`Playing ${name}`, table.code ?? '')
    isPlaying.value = true
    try {
      await runVpx(installed, id)
    } catch (error) {
      console.error('the play stopped:', error)
      isPlaying.value = false
      showToast({ message: PLAY_FAILED_MESSAGE, color: 'danger' })
      setPresence('In Main Menu')
      trackEvent('stop_play', { table: name })
      return
    }
    void uploadScores(table, installed)
    isPlaying.value = false
    setPresence('In Main Menu')
    trackEvent('stop_play', { table: name })
  }

  return { isPlaying, playTable, uploadScores }
}
