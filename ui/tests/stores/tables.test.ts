import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { InstalledTable } from '@/api/models'
import { useTablesStore } from '@/stores/tables'
import { FakeHost } from '../support/fakeHost'

function table(name: unknown, id = 1): InstalledTable {
  return {
    id,
    name,
    brand: { name: 'Williams' },
    year: 1992,
    installed: { version: '1', vpxFile: `${id}.vpx`, romFile: `${id}.zip`, useLegacy: 0 },
  } as InstalledTable
}

let host: FakeHost

beforeEach(() => {
  host = new FakeHost().install()
  setActivePinia(createPinia())
})

// settingsStore loads once per test file, as once per page; every FakeHost answers with the same rid.
describe('loadInitialStore', () => {
  it.each([
    ['names stored out of order', ['b', 'a'], ['a', 'b']],
    ['case and accents by the locale, not by code point', ['Zebra', 'apple', 'Écran'], ['apple', 'Écran', 'Zebra']],
    ['numbers and missing names turned into text', [9, undefined, 10], [10, 9, undefined]],
  ])('sorts %s', async (_, stored, expected) => {
    host.store.set(
      'tables',
      stored.map((name, index) => table(name, index)),
    )
    const tables = useTablesStore()
    await tables.loadInitialStore()
    expect(tables.installedTables.map((t) => t.name)).toEqual(expected)
  })

  it.each([
    ['absent', undefined],
    ['an empty array', []],
    ['not an array', { name: 'x' }],
  ])('leaves the list empty when "tables" is %s', async (_, stored) => {
    if (stored !== undefined) host.store.set('tables', stored)
    const tables = useTablesStore()
    await tables.loadInitialStore()
    expect(tables.installedTables).toEqual([])
  })
})

describe('addInstalledTable', () => {
  it('appends after the sorted list, then sets the whole list and saves', async () => {
    host.store.set('tables', [table('b', 2), table('a', 1)])
    const tables = useTablesStore()
    await tables.loadInitialStore()
    host.calls.length = 0
    await tables.addInstalledTable(table('0 first by name', 3))
    expect(tables.installedTables.map((t) => t.id)).toEqual([1, 2, 3])
    expect(host.commands()).toEqual(['plugin:store|set', 'plugin:store|save'])
    expect((host.store.get('tables') as InstalledTable[]).map((t) => t.id)).toEqual([1, 2, 3])
  })

  it('keeps the record in the list when the write fails, and rejects', async () => {
    host.fail('plugin:store|set', 'disk full')
    const tables = useTablesStore()
    await expect(tables.addInstalledTable(table('a'))).rejects.toBe('disk full')
    expect(tables.installedTables.map((t) => t.name)).toEqual(['a'])
    expect(host.callsOf('plugin:store|save')).toEqual([])
  })
})
