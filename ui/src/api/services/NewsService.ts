import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'
import type { NewsItem } from '../models'

export class NewsService {
  constructor(readonly httpRequest: HttpRequest) {}

  all(): CancellablePromise<NewsItem[]> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/news' })
  }
}
