export class CancelError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CancelError'
  }

  get isCancelled(): boolean {
    return true
  }
}

/** Registers a handler to run on cancellation, and tells the executor where the promise stands. */
export interface OnCancel {
  readonly isResolved: boolean
  readonly isRejected: boolean
  readonly isCancelled: boolean
  (cancelHandler: () => void): void
}

type Executor<T> = (resolve: (value: T | PromiseLike<T>) => void, reject: (reason?: unknown) => void, onCancel: OnCancel) => void

/**
 * The promise of one request: it ends in exactly one of resolved, rejected or cancelled, and ignores
 * whatever its executor reports after that.
 */
export class CancellablePromise<T> implements Promise<T> {
  #isResolved = false
  #isRejected = false
  #isCancelled = false
  readonly #cancelHandlers: (() => void)[] = []
  readonly #promise: Promise<T>
  #resolve?: (value: T | PromiseLike<T>) => void
  #reject?: (reason?: unknown) => void

  constructor(executor: Executor<T>) {
    this.#promise = new Promise<T>((resolve, reject) => {
      this.#resolve = resolve
      this.#reject = reject
    })

    const onResolve = (value: T | PromiseLike<T>): void => {
      if (this.#isResolved || this.#isRejected || this.#isCancelled) return
      this.#isResolved = true
      this.#resolve?.(value)
    }
    const onReject = (reason?: unknown): void => {
      if (this.#isResolved || this.#isRejected || this.#isCancelled) return
      this.#isRejected = true
      this.#reject?.(reason)
    }
    const onCancel = ((cancelHandler: () => void): void => {
      if (this.#isResolved || this.#isRejected || this.#isCancelled) return
      this.#cancelHandlers.push(cancelHandler)
    }) as OnCancel
    Object.defineProperty(onCancel, 'isResolved', { get: () => this.#isResolved })
    Object.defineProperty(onCancel, 'isRejected', { get: () => this.#isRejected })
    Object.defineProperty(onCancel, 'isCancelled', { get: () => this.#isCancelled })

    try {
      executor(onResolve, onReject, onCancel)
    } catch (error) {
      onReject(error)
    }
  }

  get [Symbol.toStringTag](): string {
    return 'Cancellable Promise'
  }

  then<TResult1 = T, TResult2 = never>(
    onFulfilled?: ((value: T) => TResult1 | PromiseLike<TResult1>) | null,
    onRejected?: ((reason: unknown) => TResult2 | PromiseLike<TResult2>) | null,
  ): Promise<TResult1 | TResult2> {
    return this.#promise.then(onFulfilled, onRejected)
  }

  catch<TResult = never>(onRejected?: ((reason: unknown) => TResult | PromiseLike<TResult>) | null): Promise<T | TResult> {
    return this.#promise.catch(onRejected)
  }

  finally(onFinally?: (() => void) | null): Promise<T> {
    return this.#promise.finally(onFinally)
  }

  cancel(): void {
    if (this.#isResolved || this.#isRejected || this.#isCancelled) return
    this.#isCancelled = true
    try {
      for (const cancelHandler of this.#cancelHandlers) cancelHandler()
    } catch (error) {
      console.warn('Cancellation threw an error', error)
      return
    }
    this.#cancelHandlers.length = 0
    this.#reject?.(new CancelError('Request aborted'))
  }

  get isCancelled(): boolean {
    return this.#isCancelled
  }
}
