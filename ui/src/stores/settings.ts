import { LazyStore } from '@/host/store'

/** The keys of the settings store. */
export enum StoreKey {
  /** The `version` of the last engine update applied. */
  FW_VERSION = 'fw_version',
  /** The installed-table records. */
  INSTALLED_TABLES = 'tables',
  /** ROM file name → user `uuid` → true: whose NVRAM copy exists. */
  RAM_MAPPING = 'ram_mapping',
}

/** The interface's one handle to "settings.store" in the application data folder. */
export const settingsStore = new LazyStore('settings.store', { autoSave: true })
