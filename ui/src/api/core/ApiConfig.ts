import type { ApiRequest } from './ApiRequest'

/** A value, or a function of the request being sent that gives it (at once or later). */
export type Resolver<T> = T | ((request: ApiRequest) => T | Promise<T>)

export type HeaderMap = Record<string, string>

/** The configuration of one client; every request reads it anew. */
export interface ApiConfig {
  /** Prefix of every request address. */
  BASE: string
  /** Replaces "{api-version}" in a path. */
  VERSION: string
  WITH_CREDENTIALS: boolean
  CREDENTIALS: RequestCredentials
  TOKEN?: Resolver<string | undefined>
  USERNAME?: Resolver<string | undefined>
  PASSWORD?: Resolver<string | undefined>
  HEADERS?: Resolver<HeaderMap | undefined>
  /** Encoder of path parameter values; the whole-URI encoder when absent. */
  ENCODE_PATH?: (value: string) => string
}
