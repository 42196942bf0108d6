import { updateDiscordPresence as sendPresence } from '@/host/commands'

export interface PresenceRequest {
  details: string
  stateText?: string
  image?: string
}

export function useDiscord() {
  /** Shows the user's activity in Discord; the native side builds the activity from the three texts. */
  function updateDiscordPresence(request: PresenceRequest): Promise<null> {
    return sendPresence({
      details: request.details,
      stateText: request.stateText ?? '',
      image: request.image ?? '',
    })
  }
  return { updateDiscordPresence }
}
