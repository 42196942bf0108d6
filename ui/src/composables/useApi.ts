import { ApiClient } from '@/api/ApiClient'
import { SERVICE_URL } from '@/config'
import { useAuth } from './useAuth'

/** A new client of the product's API with the session's token as it is now. */
export function useApi(): ApiClient {
  const { token } = useAuth()
  return new ApiClient({ BASE: SERVICE_URL, TOKEN: token.value || undefined })
}
