/** The 401 and 403 texts that the guarded operations lay over the defaults. */
export const AUTH_ERRORS: Readonly<Record<number, string>> = {
  401: 'Returns **401** (Unauthorized)',
  403: 'Returns **403** (Forbidden)',
}
