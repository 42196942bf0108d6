import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'
import type { LoginReply, LoginRequest, User } from '../models'
import { AUTH_ERRORS } from './ownTexts'

export class UserService {
  constructor(readonly httpRequest: HttpRequest) {}

  register(requestBody: unknown): CancellablePromise<unknown> {
    return this.jsonPost('/api/v1/user/register', requestBody)
  }

  login(requestBody: LoginRequest): CancellablePromise<LoginReply> {
    return this.jsonPost('/api/v1/user/login', requestBody)
  }

  validateAccount(requestBody: unknown): CancellablePromise<unknown> {
    return this.jsonPost('/api/v1/user/validate', requestBody)
  }

  userRequestPasswordReset(requestBody: unknown): CancellablePromise<unknown> {
    return this.jsonPost('/api/v1/user/request-password', requestBody)
  }

  me(): CancellablePromise<User> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/user/me', errors: AUTH_ERRORS })
  }

  sendAvatar(formData: Record<string, unknown>): CancellablePromise<unknown> {
    return this.httpRequest.request({
      method: 'POST',
      url: '/api/v1/user/me/avatar',
      formData,
      mediaType: 'multipart/form-data',
      errors: AUTH_ERRORS,
    })
  }

  logout(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'POST', url: '/api/v1/user/logout', errors: AUTH_ERRORS })
  }

  isAdmin(): CancellablePromise<unknown> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/user/isAdmin', errors: AUTH_ERRORS })
  }

  private jsonPost<T>(url: string, requestBody: unknown): CancellablePromise<T> {
    return this.httpRequest.request({ method: 'POST', url, body: requestBody, mediaType: 'application/json' })
  }
}
