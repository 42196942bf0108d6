/** One request as a service method describes it; built afresh for every call. */
export interface ApiRequest {
  readonly method: 'GET' | 'POST'
  /** Path template beginning with "/", with placeholders "{name}". */
  readonly url: string
  readonly path?: Record<string, unknown>
  readonly query?: Record<string, unknown>
  readonly headers?: Record<string, unknown>
  /** The body value of a JSON operation. */
  readonly body?: unknown
  /** Form fields of a multipart operation. */
  readonly formData?: Record<string, unknown>
  readonly mediaType?: string
  /** A reply header whose text becomes the result instead of the body. */
  readonly responseHeader?: string
  /** Status → message, laid over the default texts. */
  readonly errors?: Record<number, string>
}
