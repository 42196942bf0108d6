import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'

export class BrandsService {
  constructor(readonly httpRequest: HttpRequest) {}

  getAllBrands(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/brands' })
  }
}
