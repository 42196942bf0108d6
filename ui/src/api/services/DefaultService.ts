import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'

export class DefaultService {
  constructor(readonly httpRequest: HttpRequest) {}

  /** Succeeds when the service is reachable. */
  getHealth(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/__health' })
  }

  testNvmram(formData: Record<string, unknown>): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/nvram',
      formData,
      mediaType: 'multipart/form-data',
    })
  }

  get(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/' })
  }
}
