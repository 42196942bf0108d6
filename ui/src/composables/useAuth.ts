import { computed, ref, type WritableComputedRef } from 'vue'
import type { User } from '@/api/models'
import { deleteToken, getToken, setToken } from '@/host/credential'
import { loadPage } from '@/page/loadPage'

const USER_KEY = 'user'

const tokenState = ref<string | null>(null)
const userState = ref<User | null>(null)

// Credential writes run one after another, so the entry ends as the last value set.
let credentialWrites: Promise<void> = Promise.resolve()

function persistToken(value: string | null): void {
  credentialWrites = credentialWrites.then(async () => {
    try {
      if (value) await setToken(value)
      else await deleteToken()
    } catch (error) {
      // The token stays in memory for this run; the next start will not find it.
      console.error(value ? 'could not store the session token:' : 'could not delete the session token:', error)
    }
  })
}

function persistUser(value: User | null): void {
  try {
    if (value === null) localStorage.removeItem(USER_KEY)
    else localStorage.setItem(USER_KEY, JSON.stringify(value))
  } catch (error) {
    console.error('could not write the user record:', error)
  }
}

const token: WritableComputedRef<string | null> = computed({
  get: () => tokenState.value,
  set: (value) => {
    tokenState.value = value || null
    persistToken(tokenState.value)
  },
})

const user: WritableComputedRef<User | null> = computed({
  get: () => userState.value,
  set: (value) => {
    userState.value = value ?? null
    persistUser(userState.value)
  },
})

/** Reads the stored token and user record into the session; run once, before anything mounts. */
export async function loadSession(): Promise<void> {
  tokenState.value = null
  userState.value = null
  try {
    const stored = await getToken()
    if (typeof stored === 'string' && stored !== '') tokenState.value = stored
  } catch (error) {
    console.error('could not read the session token:', error)
  }

  let text: string | null = null
  try {
    text = localStorage.getItem(USER_KEY)
  } catch (error) {
    console.error('could not read the user record:', error)
  }
  if (text === null) return
  try {
    userState.value = JSON.parse(text) as User
  } catch (error) {
    console.error('the stored user record is not valid JSON:', error)
  }
}

/** Whether the session holds a token (a non-empty text). */
export function hasSessionToken(): boolean {
  return typeof tokenState.value === 'string' && tokenState.value !== ''
}

/** Clears the session, waits until the stored token is gone, then boots the page anew at "/". */
async function logout(): Promise<void> {
  token.value = null
  user.value = null
  await credentialWrites
  loadPage('/')
}

export function useAuth() {
  return { token, user, logout }
}
