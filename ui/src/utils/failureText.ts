import { ApiError } from '@/api/core/ApiError'

/**
 * The "errors" list of a reply that the service refused, when its body holds one. The service
 * writes its own messages there; the client's error text carries the whole body unread.
 */
export function serviceErrors(failure: unknown): unknown[] | undefined {
  if (!(failure instanceof ApiError)) return undefined
  const { body } = failure
  const errors = typeof body === 'object' && body !== null ? (body as { errors?: unknown }).errors : undefined
  return Array.isArray(errors) ? errors : undefined
}

/** The service's own first error message, when it sent one as text. */
export function serviceErrorMessage(failure: unknown): string | undefined {
  const first = serviceErrors(failure)?.[0]
  return typeof first === 'string' && first.trim() !== '' ? first : undefined
}

/** A refused reply without a message of the service's own: what it answered, never its body. */
function statusSentence(failure: ApiError): string {
  const statusText = failure.statusText ? ` (${failure.statusText})` : ''
  return `The service answered with status ${failure.status}${statusText}`
}

/**
 * A failure as text for the user. A reply that the service refused gives the service's own first
 * error message, else its status; host rejections are plain texts; the web view's failures are
 * errors with a message.
 */
export function failureText(failure: unknown): string {
  if (failure instanceof ApiError) return serviceErrorMessage(failure) ?? statusSentence(failure)
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'object' && failure !== null && 'message' in failure)
    return String((failure as { message: unknown }).message)
  return String(failure)
}
