import { ApiError } from './ApiError'
import type { ApiConfig, Resolver } from './ApiConfig'
import type { ApiRequest } from './ApiRequest'
import type { ApiResult } from './ApiResult'
import { CancellablePromise, type OnCancel } from './CancellablePromise'

const DEFAULT_ERRORS: Readonly<Record<number, string>> = {
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
}

const JSON_TYPES = ['application/json', 'application/problem+json']

const isDefined = <T>(value: T | null | undefined): value is T => value !== undefined && value !== null

const isStringWithValue = (value: unknown): value is string => typeof value === 'string' && value !== ''

// Duck-typed, so that blobs and forms of another realm (a worker, a test runtime) count too.
function isBlob(value: unknown): value is Blob {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as Blob).type === 'string' &&
    typeof (value as Blob).stream === 'function' &&
    typeof (value as Blob).arrayBuffer === 'function' &&
    /^\[object (Blob|File)\]$/.test(Object.prototype.toString.call(value))
  )
}

function isFormData(value: unknown): value is FormData {
  return value instanceof FormData
}

/** Base64 of the UTF-8 bytes of `text`. */
function base64(text: string): string {
  let binary = ''
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte)
  return btoa(binary)
}

/** Query string of `params` ("?a=1&b=2"), or the empty string when no pair results. */
export function getQueryString(params: Record<string, unknown>): string {
  const pairs: string[] = []
  const append = (key: string, value: unknown): void => {
    pairs.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
  }
  const process = (key: string, value: unknown): void => {
    if (!isDefined(value)) return
    if (Array.isArray(value)) {
      for (const element of value) process(key, element)
    } else if (typeof value === 'object') {
      for (const [name, element] of Object.entries(value as Record<string, unknown>)) {
        process(`${key}[${name}]`, element)
      }
    } else {
      append(key, value)
    }
  }
  for (const [key, value] of Object.entries(params)) process(key, value)
  return pairs.length > 0 ? `?${pairs.join('&')}` : ''
}

/** The full request address: version, path placeholders, base and query. */
export function getUrl(config: ApiConfig, options: ApiRequest): string {
  const encoder = config.ENCODE_PATH ?? encodeURI
  const path = options.url
    .replace('{api-version}', () => config.VERSION)
    .replace(/\{([^}]*)\}/g, (placeholder: string, name: string) =>
      options.path && Object.prototype.hasOwnProperty.call(options.path, name)
        ? encoder(String(options.path[name]))
        : placeholder,
    )
  const url = config.BASE + path
  return options.query ? url + getQueryString(options.query) : url
}

function getFormData(options: ApiRequest): FormData | undefined {
  if (!options.formData) return undefined
  const formData = new FormData()
  const append = (name: string, value: unknown): void => {
    if (typeof value === 'string' || isBlob(value)) formData.append(name, value)
    else formData.append(name, JSON.stringify(value))
  }
  for (const [name, value] of Object.entries(options.formData)) {
    if (!isDefined(value)) continue
    if (Array.isArray(value)) value.forEach((element) => append(name, element))
    else append(name, value)
  }
  return formData
}

function getRequestBody(options: ApiRequest): BodyInit | undefined {
  if (options.body === undefined) return undefined
  if (options.mediaType?.includes('/json')) return JSON.stringify(options.body)
  if (typeof options.body === 'string' || isBlob(options.body) || isFormData(options.body)) return options.body
  return JSON.stringify(options.body)
}

async function resolve<T>(options: ApiRequest, resolver?: Resolver<T>): Promise<T | undefined> {
  if (typeof resolver === 'function') return (resolver as (request: ApiRequest) => T | Promise<T>)(options)
  return resolver
}

async function getHeaders(config: ApiConfig, options: ApiRequest): Promise<Headers> {
  const [token, username, password, additionalHeaders] = await Promise.all([
    resolve(options, config.TOKEN),
    resolve(options, config.USERNAME),
    resolve(options, config.PASSWORD),
    resolve(options, config.HEADERS),
  ])

  // Header names are case-insensitive: a later entry replaces an earlier one of any letter case.
  const merged = new Map<string, [string, unknown]>()
  const layers: Record<string, unknown>[] = [{ Accept: 'application/json' }, additionalHeaders ?? {}, options.headers ?? {}]
  for (const layer of layers) {
    for (const [name, value] of Object.entries(layer)) merged.set(name.toLowerCase(), [name, value])
  }
  const headers = new Headers()
  for (const [name, value] of merged.values()) {
    if (isDefined(value)) headers.set(name, String(value))
  }

  if (isStringWithValue(token)) headers.set('Authorization', `Bearer ${token}`)
  if (isStringWithValue(username) && isStringWithValue(password)) {
    headers.set('Authorization', `Basic ${base64(`${username}:${password}`)}`)
  }

  const body = options.body
  if (body) {
    if (options.mediaType) headers.set('Content-Type', options.mediaType)
    else if (isBlob(body)) headers.set('Content-Type', body.type || 'application/octet-stream')
    else if (typeof body === 'string') headers.set('Content-Type', 'text/plain')
    else if (!isFormData(body)) headers.set('Content-Type', 'application/json')
  }
  return headers
}

async function sendRequest(
  config: ApiConfig,
  options: ApiRequest,
  url: string,
  body: BodyInit | undefined,
  formData: FormData | undefined,
  headers: Headers,
  onCancel: OnCancel,
): Promise<Response> {
  const controller = new AbortController()
  const init: RequestInit = {
    method: options.method,
    headers,
    body: body ?? formData,
    signal: controller.signal,
  }
  if (config.WITH_CREDENTIALS) init.credentials = config.CREDENTIALS
  onCancel(() => controller.abort())
  return fetch(url, init)
}

async function getResponseBody(response: Response): Promise<unknown> {
  if (response.status === 204) return undefined
  try {
    const contentType = response.headers.get('Content-Type')
    if (!contentType) return undefined
    const lowered = contentType.toLowerCase()
    if (JSON_TYPES.some((type) => lowered.startsWith(type))) return await response.json()
    return await response.text()
  } catch (error) {
    console.error(error)
    return undefined
  }
}

function getResponseHeader(response: Response, responseHeader?: string): string | undefined {
  if (!responseHeader) return undefined
  return response.headers.get(responseHeader) ?? undefined
}

function catchErrorCodes(options: ApiRequest, result: ApiResult): void {
  const errors: Record<number, string> = { ...DEFAULT_ERRORS, ...options.errors }
  const message = errors[result.status]
  if (message) throw new ApiError(options, result, message)

  if (!result.ok) {
    const status = result.status ?? 'unknown'
    const statusText = result.statusText || 'unknown'
    const body = (() => {
      try {
        return JSON.stringify(result.body, null, 2)
      } catch {
        return undefined
      }
    })()
    throw new ApiError(options, result, `Generic Error: status: ${status}; status text: ${statusText}; body: ${body}`)
  }
}

/**
 * Sends one request with the web view's fetch and resolves with the reply's body. Rejects with an
 * `ApiError` for a refused status, a `CancelError` when cancelled, or fetch's own failure unchanged.
 */
export function request<T>(config: ApiConfig, options: ApiRequest): CancellablePromise<T> {
  return new CancellablePromise<T>((resolvePromise, rejectPromise, onCancel) => {
    void (async () => {
      try {
        const url = getUrl(config, options)
        const formData = getFormData(options)
        const body = getRequestBody(options)
        const headers = await getHeaders(config, options)
        if (onCancel.isCancelled) return

        const response = await sendRequest(config, options, url, body, formData, headers, onCancel)
        const responseBody = await getResponseBody(response)
        const result: ApiResult = {
          url,
          ok: response.ok,
          status: response.status,
          statusText: response.statusText,
          body: getResponseHeader(response, options.responseHeader) ?? responseBody,
        }
        catchErrorCodes(options, result)
        resolvePromise(result.body as T)
      } catch (error) {
        rejectPromise(error)
      }
    })()
  })
}
