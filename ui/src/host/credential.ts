import { invoke } from './bridge'

// The credential service keeps one entry of the application: the session token.

export async function setToken(token: string): Promise<void> {
  await invoke('plugin:credential|set_token', { token })
}

/** The stored token, or null when there is no entry. */
export function getToken(): Promise<string | null> {
  return invoke<string | null>('plugin:credential|get_token', {})
}

/** Deletes the entry; no error when there is none. */
export async function deleteToken(): Promise<void> {
  await invoke('plugin:credential|delete_token', {})
}
