/** What one reply came to, before the status check. */
export interface ApiResult {
  readonly url: string
  readonly ok: boolean
  readonly status: number
  readonly statusText: string
  readonly body: unknown
}
