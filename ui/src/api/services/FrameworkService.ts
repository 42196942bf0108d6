import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'
import type { FrameworkDownload, FrameworkUpdate } from '../models'
import { AUTH_ERRORS } from './ownTexts'

export class FrameworkService {
  constructor(readonly httpRequest: HttpRequest) {}

  create(formData: Record<string, unknown>): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/framework',
      formData,
      mediaType: 'multipart/form-data',
      errors: AUTH_ERRORS,
    })
  }

  /** The engine updates since `version`, to be applied in list order. */
  getUpdate(version: string): CancellablePromise<FrameworkUpdate[]> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/framework/update/{version}',
      path: { version },
    })
  }

  /** The address of one update's archive. */
  download(uuid: string): CancellablePromise<FrameworkDownload> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/framework/download/{uuid}',
      path: { uuid },
    })
  }
}
