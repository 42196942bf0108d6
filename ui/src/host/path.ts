import { invoke } from './bridge'

/** The host's numbers for the base folders that the interface names. */
export enum BaseDirectory {
  Temp = 12,
  AppData = 14,
}

/** The application data folder, as an absolute path. */
export function appDataDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.AppData })
}

/** The system's temporary folder. */
export function tempDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.Temp })
}

/** Joins path parts with the platform's separator. */
export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths })
}
