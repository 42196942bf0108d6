import type { ApiConfig } from './ApiConfig'
import type { ApiRequest } from './ApiRequest'
import type { CancellablePromise } from './CancellablePromise'
import { request } from './request'

/** The request executor of one client. */
export abstract class HttpRequest {
  constructor(readonly config: ApiConfig) {}

  abstract request<T>(options: ApiRequest): CancellablePromise<T>
}

/** The executor on the web view's fetch; the only kind there is. */
export class FetchHttpRequest extends HttpRequest {
  override request<T>(options: ApiRequest): CancellablePromise<T> {
    return request<T>(this.config, options)
  }
}

export type HttpRequestConstructor = new (config: ApiConfig) => HttpRequest
