import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'
import type { NvramUpload, Pinball, PinballDownload, PinballScore } from '../models'
import { AUTH_ERRORS } from './ownTexts'

export class PinballService {
  constructor(readonly httpRequest: HttpRequest) {}

  getActivePinballs(): CancellablePromise<Pinball[]> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/pinball' })
  }

  createPinball(requestBody: unknown): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/pinball',
      body: requestBody,
      mediaType: 'application/json',
      errors: AUTH_ERRORS,
    })
  }

  getPinballBySlug(slug: string): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/pinball/slug/{slug}', path: { slug } })
  }

  getAllPinball(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/pinball/all', errors: AUTH_ERRORS })
  }

  getPinball(id: string | number): CancellablePromise<Pinball> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/pinball/{id}', path: { id } })
  }

  attachPinballFlyer(id: string | number, formData: Record<string, unknown>): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/pinball/{id}/flyer',
      path: { id },
      formData,
      mediaType: 'multipart/form-data',
      errors: AUTH_ERRORS,
    })
  }

  getPinballLatestRelease(id: string | number): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/pinball/{id}/release/latest',
      path: { id },
      errors: { ...AUTH_ERRORS, 404: 'Returns **404** (Not Found) as **text/plain**' },
    })
  }

  createPinballRelease(id: string | number, requestBody: unknown): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/pinball/{id}/release',
      path: { id },
      body: requestBody,
      mediaType: 'application/json',
      errors: AUTH_ERRORS,
    })
  }

  getPinballReleases(id: string | number): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/pinball/{id}/release',
      path: { id },
      errors: AUTH_ERRORS,
    })
  }

  attachVpx(id: string | number, releaseId: string | number, requestBody: unknown): CancellablePromise<unknown> {
    return this.attachToRelease('table', id, releaseId, requestBody)
  }

  attachRom(id: string | number, releaseId: string | number, requestBody: unknown): CancellablePromise<unknown> {
    return this.attachToRelease('rom', id, releaseId, requestBody)
  }

  attachNvram(id: string | number, releaseId: string | number, requestBody: unknown): CancellablePromise<unknown> {
    return this.attachToRelease('nvram', id, releaseId, requestBody)
  }

  getPinballScores(id: string | number): CancellablePromise<PinballScore[]> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/pinball/{id}/scores', path: { id } })
  }

  /** The links and facts of the table's current release. */
  downloadPinball(id: string | number): CancellablePromise<PinballDownload> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/pinball/{id}/download',
      path: { id },
      errors: AUTH_ERRORS,
    })
  }

  /** The address of the release's NVRAM image; the reply body is the address itself. */
  getPinballNvram(id: string | number, version: string | number): CancellablePromise<string> {
    return this.httpRequest.request({
      method: 'GET',
      url: '/api/v1/pinball/{id}/download/{version}/nvram',
      path: { id, version },
      errors: AUTH_ERRORS,
    })
  }

  /** Uploads the NVRAM bytes as the table's new scores. */
  postNvram(id: string | number, formData: NvramUpload): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/pinball/{id}/score',
      path: { id },
      formData: { ...formData },
      mediaType: 'multipart/form-data',
      errors: AUTH_ERRORS,
    })
  }

  private attachToRelease(
    part: 'table' | 'rom' | 'nvram',
    id: string | number,
    releaseId: string | number,
    requestBody: unknown,
  ): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: `/api/v1/pinball/{id}/release/{releaseId}/${part}`,
      path: { id, releaseId },
      body: requestBody,
      mediaType: 'application/json',
      errors: AUTH_ERRORS,
    })
  }
}
