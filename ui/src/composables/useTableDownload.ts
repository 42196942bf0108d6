import { ref, toRaw } from 'vue'
import { useToast } from 'vuestic-ui'
import type { DownloadLink, InstalledTable, Pinball, PinballDownload } from '@/api/models'
import { callVpInstallTable } from '@/host/commands'
import { downloadFile, type DownloadProgress } from '@/host/download'
import { joinPath, tempDir } from '@/host/path'
import { useTablesStore } from '@/stores/tables'
import { useApi } from './useApi'

export const INSTALL_FAILED_MESSAGE = 'Installing the table failed. Please try again.'

/**
 * A table or ROM name from the service may only name a file directly inside the temporary folder:
 * not empty, no separator of either platform, and not a folder reference.
 */
export function isPlainFileName(name: string): boolean {
  return name !== '' && !name.includes('/') && !name.includes('\\') && name !== '.' && name !== '..'
}

/**
 * The dialog's percent for one progress message: the table file fills 0 to 50, the ROM file 50 to
 * 100. Undefined while the reply announces no size, as no finite share can be computed then.
 */
export function downloadPercent(progress: Pick<DownloadProgress, 'progressTotal' | 'total'>, half: 0 | 1): number | undefined {
  if (!(progress.total > 0)) return undefined
  const share = Math.floor(((progress.progressTotal / progress.total) * 100) / 2)
  return Math.min(Math.max(share, 0), 50) + half * 50
}

/** The name of a file that the reply holds, as text; a missing name counts as empty. */
function fileName(link: DownloadLink): string {
  return link.name === undefined || link.name === null ? '' : String(link.name)
}

export function useTableDownload() {
  const api = useApi()
  const tablesStore = useTablesStore()
  const { init: showToast } = useToast()

  const isDownloading = ref(false)
  const downloadProgress = ref(0)
  /** True while the file being downloaded has announced no size: the bar cannot show a share. */
  const isSizeUnknown = ref(false)

  async function fetchFile(folder: string, link: DownloadLink, half: 0 | 1): Promise<void> {
    const path = await joinPath(folder, fileName(link))
    isSizeUnknown.value = false
    await downloadFile(String(link.link), path, (message) => {
      const percent = downloadPercent(message, half)
      isSizeUnknown.value = percent === undefined
      if (percent !== undefined) downloadProgress.value = percent
    })
  }

  async function install(table: Pinball): Promise<void> {
    const folder = await tempDir()
    const reply: PinballDownload = await api.pinball.downloadPinball(String(table.id))
    downloadProgress.value = 0
    for (const link of [reply.table, reply.rom]) {
      if (link && !isPlainFileName(fileName(link))) throw new Error(`refused file name from the service: ${String(link.name)}`)
    }
    if (reply.table) await fetchFile(folder, reply.table, 0)
    if (reply.rom) await fetchFile(folder, reply.rom, 1)
    if (!reply.table || !reply.rom) throw new Error('the release lacks its table or its ROM file')

    const tableFile = fileName(reply.table)
    const romFile = fileName(reply.rom)
    await callVpInstallTable({ tableFile, romFile })
    const record: InstalledTable = {
      ...toRaw(table),
      installed: { version: reply.version, vpxFile: tableFile, romFile, useLegacy: reply.useLegacy as number },
    }
    // The record is listed at once; its save is the store's business and does not hold up the flow.
    tablesStore.addInstalledTable(record).catch((error: unknown) => console.error('could not save the installed table:', error))
  }

  /**
   * Installs `table` from the service: both files into the temporary folder, then into the
   * framework folder, then the record. On a failure nothing is recorded, the user is told, and the
   * returned promise rejects.
   */
  async function downloadTable(table: Pinball): Promise<void> {
    isDownloading.value = true
    try {
      await install(table)
    } catch (error) {
      console.error('table installation failed:', error)
      showToast({ message: INSTALL_FAILED_MESSAGE, color: 'danger' })
      throw error
    } finally {
      isDownloading.value = false
      isSizeUnknown.value = false
    }
  }

  return { isDownloading, downloadTable, downloadProgress, isSizeUnknown }
}
