/** The part of the analytics tracker's global that the table flows use. */
interface Tracker {
  track(name: string, data?: Record<string, unknown>): unknown
}

/**
 * Sends one analytics event. The tracker is loaded by the page shell and may be missing (blocked,
 * offline): then, or when it throws, the event is skipped and the calling flow goes on.
 */
export function trackEvent(name: string, data: Record<string, unknown>): void {
  const tracker = (window as unknown as { umami?: Partial<Tracker> }).umami
  if (typeof tracker?.track !== 'function') return
  try {
    tracker.track(name, data)
  } catch (error) {
    console.warn(`analytics event ${name} skipped:`, error)
  }
}
