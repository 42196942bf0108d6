import { describe, expect, it } from 'vitest'
import { useLoadingMethod } from '@/composables/useLoadingMethod'
import { deferred } from '../support/fakeService'

describe('useLoadingMethod', () => {
  it('is down at creation, up while the loader runs and down once it has ended', async () => {
    const load = deferred<string>()
    const { isLoading, execute } = useLoadingMethod(() => load.promise)
    expect(isLoading.value).toBe(false)
    const run = execute()
    expect(isLoading.value).toBe(true)
    load.resolve('done')
    await expect(run).resolves.toBeUndefined()
    expect(isLoading.value).toBe(false)
  })

  it('clears the flag when the loader fails and passes the failure on', async () => {
    const failure = new Error('Failed to fetch')
    const { isLoading, execute } = useLoadingMethod(async () => {
      throw failure
    })
    const run = execute()
    expect(isLoading.value).toBe(true)
    await expect(run).rejects.toBe(failure)
    expect(isLoading.value).toBe(false)
  })

  it.each([
    ['the first run ends first', [0, 1]],
    ['the second run ends first', [1, 0]],
  ])('keeps one flag, not a count, for overlapping runs: %s', async (_, order) => {
    const loads = [deferred(), deferred()]
    let started = 0
    const { isLoading, execute } = useLoadingMethod(() => loads[started++].promise)
    const runs = [execute(), execute()]
    expect(started).toBe(2)
    expect(isLoading.value).toBe(true)

    loads[order[0]].resolve()
    await runs[order[0]]
    // The other run is still going, yet the first to end has cleared the flag.
    expect(isLoading.value).toBe(false)

    const third = deferred()
    loads.push(third)
    const rerun = execute()
    expect(isLoading.value).toBe(true)
    loads[order[1]].resolve()
    await runs[order[1]]
    expect(isLoading.value).toBe(false)
    third.resolve()
    await rerun
    expect(isLoading.value).toBe(false)
  })

  it('makes an independent flag for every call', async () => {
    const load = deferred()
    const first = useLoadingMethod(() => load.promise)
    const second = useLoadingMethod(async () => {})
    const run = first.execute()
    expect(first.isLoading.value).toBe(true)
    expect(second.isLoading.value).toBe(false)
    await second.execute()
    expect(first.isLoading.value).toBe(true)
    load.resolve()
    await run
    expect(first.isLoading.value).toBe(false)
  })
})
