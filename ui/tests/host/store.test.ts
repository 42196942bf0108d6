import { describe, expect, it } from 'vitest'
import { LazyStore } from '@/host/store'
import { FakeHost } from '../support/fakeHost'
import { deferred } from '../support/fakeService'

const store = () => new LazyStore('settings.store', { autoSave: true })

describe('settings store handle', () => {
  it('loads once, for operations started before, during and after the load', async () => {
    const host = new FakeHost().install()
    const load = deferred<number>()
    host.on('plugin:store|load', () => {
      host.storeLoads += 1
      return load.promise
    })
    const settings = store()
    const early = [settings.set('fw_version', 3), settings.has('fw_version'), settings.get('fw_version')]
    expect(host.commands()).toEqual(['plugin:store|load'])
    load.resolve(7)
    const [, has, value] = await Promise.all(early)
    await settings.save()
    expect([has, value]).toEqual([true, 3])
    expect(host.storeLoads).toBe(1)
    expect(host.callsOf('plugin:store|load')).toEqual([{ path: 'settings.store', autoSave: true }])
    expect(host.callsOf('plugin:store|save')).toEqual([{ rid: 7 }])
  })

  it('fails every operation with the error of its one failed load', async () => {
    const host = new FakeHost().install().fail('plugin:store|load', 'no application data folder')
    const settings = store()
    const outcomes = await Promise.allSettled([settings.has('a'), settings.get('a'), settings.set('a', 1), settings.save()])
    await expect(settings.clear()).rejects.toBe('no application data folder')
    expect(outcomes.map((outcome) => (outcome as PromiseRejectedResult).reason)).toEqual(
      Array(4).fill('no application data folder'),
    )
    expect(host.callsOf('plugin:store|load')).toHaveLength(1)
    expect(host.commands().filter((cmd) => cmd !== 'plugin:store|load')).toEqual([])
  })

  it('gives a stored null, but nothing for an absent key', async () => {
    const host = new FakeHost().install()
    host.store.set('ram_mapping', null)
    const settings = store()
    await expect(settings.get('ram_mapping')).resolves.toBeNull()
    await expect(settings.get('tables')).resolves.toBeUndefined()
    await expect(settings.has('tables')).resolves.toBe(false)
  })

  it('sends a copy of the value as JSON', async () => {
    const host = new FakeHost().install()
    const settings = store()
    const mapping: Record<string, Record<string, boolean>> = { 'afm.zip': { 'user-1': true } }
    await settings.set('ram_mapping', mapping)
    mapping['afm.zip']['user-2'] = true
    expect(host.store.get('ram_mapping')).toEqual({ 'afm.zip': { 'user-1': true } })
  })
})
