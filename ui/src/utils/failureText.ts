/**
 * A failure as text for the user: host rejections are plain texts, the service client's and the
 * web view's failures are errors with a message.
 */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'object' && failure !== null && 'message' in failure)
    return String((failure as { message: unknown }).message)
  return String(failure)
}
