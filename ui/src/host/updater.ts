import { createChannel, invoke } from './bridge'

/** The self-update service's answer to a check. */
export interface UpdateMetadata {
  rid: number
  available: boolean
  currentVersion: string
  version: string
  date: string | null
  body: string | null
}

/** A newer launcher found by `checkForUpdate`, held by the host under `rid`. */
export class Update {
  readonly rid: number
  readonly available: boolean
  readonly currentVersion: string
  readonly version: string
  readonly date: string | null
  readonly body: string | null

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid
    this.available = metadata.available
    this.currentVersion = metadata.currentVersion
    this.version = metadata.version
    this.date = metadata.date
    this.body = metadata.body
  }

  /**
   * Downloads, verifies and installs the update. Where the installer takes over, the host ends the
   * process and this never resolves.
   */
  async downloadAndInstall(onEvent?: (event: unknown) => void): Promise<void> {
    const channel = createChannel<unknown>((event) => onEvent?.(event))
    await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel })
  }
}

/** Asks the update server for a newer launcher; null when there is none. */
export async function checkForUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {})
  return metadata?.available ? new Update(metadata) : null
}

/** Restarts the launcher. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {})
}
