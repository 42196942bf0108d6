import { ref, type Ref } from 'vue'

export interface LoadingMethod {
  /** true from the start of a run of `execute` until a run ends. */
  isLoading: Ref<boolean>
  /** Runs the loader; its failure is passed on once the flag is cleared. */
  execute: () => Promise<void>
}

/**
 * A loading flag around an asynchronous load. The flag is one boolean, not a count: when two runs
 * overlap, the first to end clears it.
 */
export function useLoadingMethod(loader: () => Promise<unknown>): LoadingMethod {
  const isLoading = ref(false)

  async function execute(): Promise<void> {
    isLoading.value = true
    try {
      await loader()
    } finally {
      // Cleared on failure too, so no spinner or overlay outlives a failed load.
      isLoading.value = false
    }
  }

  return { isLoading, execute }
}
