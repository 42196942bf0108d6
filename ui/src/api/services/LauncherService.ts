import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'

export class LauncherService {
  constructor(readonly httpRequest: HttpRequest) {}

  getLatestLauncher(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/launcher/latest' })
  }
}
