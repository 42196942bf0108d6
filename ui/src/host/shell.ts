import { invoke } from './bridge'

/** Opens a link, file or folder with the system's handler; the host's open scope decides what passes. */
export async function openWithSystem(path: string): Promise<void> {
  await invoke('plugin:shell|open', { path })
}
