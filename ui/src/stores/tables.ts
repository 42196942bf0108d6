import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { InstalledTable } from '@/api/models'
import { settingsStore, StoreKey } from './settings'

/** The installed tables, shared by every view of the page. */
export const useTablesStore = defineStore('tables', () => {
  const installedTables = ref<InstalledTable[]>([])

  /** Reads the stored list once, sorted by name in the web view's locale. */
  async function loadInitialStore(): Promise<void> {
    const tables = await settingsStore.get<InstalledTable[]>(StoreKey.INSTALLED_TABLES)
    if (!Array.isArray(tables) || tables.length === 0) return
    tables.sort((a, b) => String(a.name).localeCompare(String(b.name)))
    installedTables.value = tables
  }

  /** Appends a table and saves the whole list. */
  async function addInstalledTable(table: InstalledTable): Promise<void> {
    installedTables.value.push(table)
    await settingsStore.set(StoreKey.INSTALLED_TABLES, installedTables.value)
    await settingsStore.save()
  }

  return { installedTables, loadInitialStore, addInstalledTable }
})
