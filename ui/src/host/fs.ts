import { invoke } from './bridge'
import { BaseDirectory } from './path'

// Every path here is relative to the application data folder, the only one the host's fs scope allows.
const inAppData = { baseDir: BaseDirectory.AppData }

export function appDataFileExists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, options: inAppData })
}

export async function copyAppDataFile(fromPath: string, toPath: string): Promise<void> {
  await invoke('plugin:fs|copy_file', {
    fromPath,
    toPath,
    options: { fromPathBaseDir: BaseDirectory.AppData, toPathBaseDir: BaseDirectory.AppData },
  })
}

/** Writes the bytes as the raw body of the call, with the path and options in its headers. */
export async function writeAppDataFile(path: string, bytes: Uint8Array): Promise<void> {
  await invoke('plugin:fs|write_file', bytes, {
    headers: { path: encodeURIComponent(path), options: JSON.stringify(inAppData) },
  })
}
