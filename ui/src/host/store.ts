import { invoke } from './bridge'

export interface StoreOptions {
  /** true keeps the host's automatic write, 100 ms after the last of a run of changes. */
  autoSave: boolean
}

/**
 * A handle to one settings store of the host, loaded on its first use. Every operation, including those
 * made while the load is pending, waits for that one load; a failed load fails every operation alike.
 */
export class LazyStore {
  #load?: Promise<number>

  constructor(
    readonly path: string,
    readonly options: StoreOptions,
  ) {}

  #rid(): Promise<number> {
    this.#load ??= invoke<number>('plugin:store|load', { path: this.path, autoSave: this.options.autoSave })
    return this.#load
  }

  async has(key: string): Promise<boolean> {
    return invoke<boolean>('plugin:store|has', { rid: await this.#rid(), key })
  }

  /** The value under `key`, or undefined when the key is absent. */
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: await this.#rid(), key })
    return exists ? value : undefined
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: await this.#rid(), key, value })
  }

  /** Writes the file at once. */
  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: await this.#rid() })
  }

  /** Removes every key. */
  async clear(): Promise<void> {
    await invoke('plugin:store|clear', { rid: await this.#rid() })
  }
}
