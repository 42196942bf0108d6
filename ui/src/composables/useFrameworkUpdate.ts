import { invoke } from '@/host/bridge'
import { downloadFile } from '@/host/download'
import { appDataDir, joinPath, tempDir } from '@/host/path'

export function useFrameworkUpdate() {
  /**
   * Downloads one engine update archive to the temporary folder and has the native core apply it.
   * `onPercent` gets the bytes written over the announced size, times 100, for every chunk.
   */
  async function downloadFrameworkUpdate(link: string, onPercent: (percent: number) => void): Promise<void> {
    const fwDir = await joinPath(await appDataDir(), 'framework')
    const updateFile = await joinPath(await tempDir(), 'update.tfwu')
    await downloadFile(link, updateFile, ({ progressTotal, total }) => onPercent((progressTotal / total) * 100))
    await invoke('call_vp_setup_update', { updateFile, fwDir })
  }
  return { downloadFrameworkUpdate }
}
