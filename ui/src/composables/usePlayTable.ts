import { ref, toRaw, type Ref } from 'vue'
import { useToast } from 'vuestic-ui'
import type { InstalledRelease, InstalledTable, Pinball } from '@/api/models'
import { getRomFile } from '@/host/commands'
import { failureText } from '@/utils/failureText'
import { trackEvent } from '@/page/analyticsEvents'
import { useApi } from './useApi'
import { useDiscord } from './useDiscord'
import { useRunningGame } from './useRunningGame'
import { AfterGameFailure, useVpxRunner } from './useVpxRunner'

export const PLAY_FAILED_MESSAGE = 'The table could not be started.'
export const SCORES_NOT_READ = 'The scores of the game could not be read: '
export const SCORES_NOT_UPLOADED = 'The scores of the game could not be uploaded: '

export interface PlayTableSource {
  /** The table that the page shows. */
  table: Readonly<Ref<Pinball | undefined>>
  /** Its installed-table record, when it is installed. */
  installedTable: Readonly<Ref<InstalledTable | undefined>>
  /** The id that the shown table was loaded for, as text. */
  tableId: Readonly<Ref<string | undefined>>
  /** Starts a reload of the page's high scores. */
  reloadScores: () => void
}

/** A step of the score upload failed; the message says which, for the user. */
class ScoreUploadFailure extends Error {
  constructor(step: string, reason: unknown) {
    super(step + failureText(reason))
    this.name = 'ScoreUploadFailure'
  }
}

export function usePlayTable(source: PlayTableSource) {
  const api = useApi()
  const { runVpx } = useVpxRunner()
  const { updateDiscordPresence } = useDiscord()
  const { gameStarted } = useRunningGame()
  const { init: showToast } = useToast()

  /** True from the NVRAM preparation to the end of the copy step; one play at a time. */
  const isPlaying = ref(false)

  // Presence is best effort: Discord may not run at all.
  function setPresence(details: string, image = ''): void {
    updateDiscordPresence({ details, stateText: '', image }).catch(() => {})
  }

  function tellUser(message: string): void {
    showToast({ message, color: 'danger' })
  }

  /** Sends the ROM's NVRAM as the table's new scores and reloads them; an empty NVRAM sends nothing. */
  async function sendScores(table: Pinball, installed: InstalledRelease): Promise<void> {
    let bytes: number[]
    try {
      bytes = await getRomFile({ romFile: installed.romFile })
    } catch (error) {
      throw new ScoreUploadFailure(SCORES_NOT_READ, error)
    }
    if (!Array.isArray(bytes) || bytes.length === 0) return
    try {
      const file = new Blob([Uint8Array.from(bytes)])
      await api.pinball.postNvram(String(table.id), { file, release: String(installed.version) })
    } catch (error) {
      throw new ScoreUploadFailure(SCORES_NOT_UPLOADED, error)
    }
    source.reloadScores()
  }

  /** "Update scores": failures end the upload silently. */
  async function uploadScores(table: Pinball, installed: InstalledRelease): Promise<void> {
    try {
      await sendScores(table, installed)
    } catch (error) {
      console.warn('score upload failed:', error)
    }
  }

  /** After a game the user hears when its scores did not reach the service. */
  async function uploadGameScores(table: Pinball, installed: InstalledRelease): Promise<void> {
    try {
      await sendScores(table, installed)
    } catch (error) {
      console.warn('score upload after the game failed:', error)
      tellUser(failureText(error))
    }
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
    // Held until the scores are sent, so no sign-out or reset drops the copy or the upload.
    const gameEnded = gameStarted()
    try {
      try {
        await runVpx(installed, id)
      } catch (error) {
        if (!(error instanceof AfterGameFailure)) {
          console.error('the play stopped:', error)
          isPlaying.value = false
          tellUser(PLAY_FAILED_MESSAGE)
          setPresence('In Main Menu')
          trackEvent('stop_play', { table: name })
          return
        }
        // The game ran: its scores still go to the service.
        console.error('after the game:', error)
        tellUser(error.message)
      }
      const upload = uploadGameScores(table, installed)
      isPlaying.value = false
      setPresence('In Main Menu')
      trackEvent('stop_play', { table: name })
      await upload
    } finally {
      isPlaying.value = false
      gameEnded()
    }
  }

  return { isPlaying, playTable, uploadScores }
}
