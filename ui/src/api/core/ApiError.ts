import type { ApiRequest } from './ApiRequest'
import type { ApiResult } from './ApiResult'

/** A reply whose status the client refuses; `body` holds what the service sent, unread. */
export class ApiError extends Error {
  readonly url: string
  readonly status: number
  readonly statusText: string
  readonly body: unknown
  readonly request: ApiRequest

  constructor(request: ApiRequest, result: ApiResult, message: string) {
    super(message)
    this.name = 'ApiError'
    this.url = result.url
    this.status = result.status
    this.statusText = result.statusText
    this.body = result.body
    this.request = request
  }
}
