import type { InstalledRelease } from '@/api/models'
import { runVpx as startEngine } from '@/host/commands'
import { appDataFileExists, copyAppDataFile, writeAppDataFile } from '@/host/fs'
import { settingsStore, StoreKey } from '@/stores/settings'
import { failureText } from '@/utils/failureText'
import { useApi } from './useApi'
import { useAuth } from './useAuth'

export const COPY_NOT_KEPT = 'The game ran, but your own copy of its NVRAM could not be kept: '

/** The engine ran and exited, but a step after it failed: the game's NVRAM is there to upload. */
export class AfterGameFailure extends Error {
  constructor(reason: unknown) {
    super(COPY_NOT_KEPT + failureText(reason))
    this.name = 'AfterGameFailure'
  }
}

/** ROM file name → user `uuid` → true: the users whose NVRAM copy of that ROM has been saved. */
export type RamMapping = Record<string, Record<string, boolean>>

const ROMS_FOLDER = 'framework/VPinMame/roms/'
const NVRAM_FOLDER = 'framework/VPinMame/nvram/'

/**
 * The stem of a ROM file, named the way the native core names it when it reads the NVRAM back: the
 * last component of the ROM's path up to its last dot (a leading dot does not count). Only then do
 * the prepared file and the uploaded one agree for names such as "a.b.zip".
 */
export function romFileStem(romFile: string): string {
  const components = `${ROMS_FOLDER}${romFile}`.split(/[/\\]/).filter((part) => part !== '' && part !== '.')
  const last = components[components.length - 1]
  if (last === '..') throw new Error(`the ROM file name ${romFile} names no NVRAM file`)
  const dot = last.lastIndexOf('.')
  return dot > 0 ? last.slice(0, dot) : last
}

/** The engine's NVRAM file of a ROM, relative to the application data folder. */
export function nvramPath(romFile: string): string {
  return `${NVRAM_FOLDER}${romFileStem(romFile)}.nv`
}

/** A user's own NVRAM copy beside the engine's file. */
export function userNvramPath(romFile: string, uuid: string): string {
  return `${nvramPath(romFile)}.${uuid}`
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

async function readRamMapping(): Promise<RamMapping> {
  const stored = await settingsStore.get<unknown>(StoreKey.RAM_MAPPING)
  return isObject(stored) ? (stored as RamMapping) : {}
}

/** The signed-in user's `uuid` as text, or undefined when no user record is loaded. */
function currentUuid(): string | undefined {
  const uuid = useAuth().user.value?.uuid
  return uuid === undefined || uuid === null || uuid === '' ? undefined : String(uuid)
}

export function useVpxRunner() {
  const api = useApi()
  /** Whether the NVRAM in place for the current play came from the service. */
  let fetchedFromServer = false

  /** Puts the user's NVRAM in place: their own copy when one was saved, else the service's image. */
  async function prepareNvram(romFile: string, id: string, version: InstalledRelease['version'], uuid?: string): Promise<void> {
    const nvram = nvramPath(romFile)
    if (uuid !== undefined) {
      const copy = userNvramPath(romFile, uuid)
      const copyExists = await appDataFileExists(copy)
      const mapping = await readRamMapping()
      const marked = isObject(mapping[romFile]) && mapping[romFile][uuid] === true
      if (marked && copyExists) {
        await copyAppDataFile(copy, nvram)
        fetchedFromServer = false
        return
      }
    }

    // Cleared first, so that a failed fetch never lets the file in place (maybe another user's)
    // be saved as this user's copy after the game.
    fetchedFromServer = false
    try {
      const address = await api.pinball.getPinballNvram(id, version)
      const response = await fetch(String(address))
      if (!response.ok) throw new Error(`the NVRAM image answered with status ${response.status}`)
      await writeAppDataFile(nvram, new Uint8Array(await response.arrayBuffer()))
      fetchedFromServer = true
    } catch (error) {
      // The game starts with whatever NVRAM is in place.
      console.error(error)
    }
  }

  /** After a play whose NVRAM came from the service, saves it as the user's copy and marks it. */
  async function keepNvramCopy(romFile: string, uuid?: string): Promise<void> {
    if (!fetchedFromServer || uuid === undefined) return
    await copyAppDataFile(nvramPath(romFile), userNvramPath(romFile, uuid))
    const mapping = await readRamMapping()
    const users = isObject(mapping[romFile]) ? mapping[romFile] : {}
    users[uuid] = true
    mapping[romFile] = users
    await settingsStore.set(StoreKey.RAM_MAPPING, mapping)
    await settingsStore.save()
  }

  /**
   * Prepares the NVRAM, plays the table and resolves once the engine has exited and the copy is kept.
   * A failure of the copy step, after the game, rejects with `AfterGameFailure`.
   */
  async function runVpx(installed: InstalledRelease, id: string): Promise<void> {
    // One user for the whole play: the copy restored and the copy saved belong to the same person.
    const uuid = currentUuid()
    const romFile = String(installed.romFile)
    await prepareNvram(romFile, id, installed.version, uuid)
    await startEngine({ tableName: installed.vpxFile, useLegacy: (installed.useLegacy as unknown) === 1 })
    try {
      await keepNvramCopy(romFile, uuid)
    } catch (failure) {
      throw new AfterGameFailure(failure)
    }
  }

  return { runVpx }
}
