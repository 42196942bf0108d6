// An in-page stand-in for the product's service, answering the web view's fetch by method and path.
import { vi } from 'vitest'

export interface ServiceRequest {
  method: string
  path: string
  headers: Headers
  body: string | undefined
}

export type Route = (request: ServiceRequest) => Response | Promise<Response>

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

export function networkFailure(): never {
  throw new TypeError('Failed to fetch')
}

/** A promise with its resolve exposed, to hold a reply until the test lets it go. */
export function deferred<T = void>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

export class FakeService {
  readonly requests: ServiceRequest[] = []
  readonly routes = new Map<string, Route>()

  /** Answers "METHOD /path". */
  on(route: string, handler: Route): this {
    this.routes.set(route, handler)
    return this
  }

  requestsTo(route: string): ServiceRequest[] {
    return this.requests.filter((request) => `${request.method} ${request.path}` === route)
  }

  install(): this {
    vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
      const request: ServiceRequest = {
        method: init.method ?? 'GET',
        path: new URL(input).pathname,
        headers: new Headers(init.headers),
        body: typeof init.body === 'string' ? init.body : undefined,
      }
      this.requests.push(request)
      const handler = this.routes.get(`${request.method} ${request.path}`)
      if (!handler) return json(404, { errors: ['no such route'] })
      return handler(request)
    })
    return this
  }
}
