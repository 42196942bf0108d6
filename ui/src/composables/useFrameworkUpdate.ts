import { callVpSetupUpdate } from '@/host/commands'
import { downloadFile } from '@/host/download'
import { appDataDir, joinPath, tempDir } from '@/host/path'
import { failureText } from '@/utils/failureText'

export const UPDATE_NOT_APPLIED = 'The engine update could not be applied: '

/** The native core refused or failed to apply a downloaded engine update archive. */
export class EngineUpdateNotApplied extends Error {
  constructor(reason: unknown) {
    super(UPDATE_NOT_APPLIED + failureText(reason))
    this.name = 'EngineUpdateNotApplied'
  }
}

export function useFrameworkUpdate() {
  /**
   * Downloads one engine update archive to the temporary folder and has the native core apply it.
   * `onPercent` gets the bytes written over the announced size, times 100, for every chunk.
   * A failed application rejects with `EngineUpdateNotApplied`; other steps reject unchanged.
   */
  async function downloadFrameworkUpdate(link: string, onPercent: (percent: number) => void): Promise<void> {
    const fwDir = await joinPath(await appDataDir(), 'framework')
    const updateFile = await joinPath(await tempDir(), 'update.tfwu')
    await downloadFile(link, updateFile, ({ progressTotal, total }) => onPercent((progressTotal / total) * 100))
    try {
      await callVpSetupUpdate({ updateFile, fwDir })
    } catch (failure) {
      throw new EngineUpdateNotApplied(failure)
    }
  }
  return { downloadFrameworkUpdate }
}
