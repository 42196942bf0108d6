// The date-time forms of ISO 8601 that every JavaScript engine parses alike: a date alone (read as
// UTC), or a date with a time and an optional zone offset (read as local time without one).
const ISO_DATE_TIME = /^(?:\d{4}|[+-]\d{6})(?:-\d{2}(?:-\d{2})?)?(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})?)?$/

const SHORT_DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'numeric', day: 'numeric' }

/**
 * The calendar date of a news item's `created_at` in the web view's time zone, in its locale's numeric
 * short form. A text that is missing or not such a date-time is shown as it came.
 */
export function localShortDate(createdAt: unknown): string {
  if (typeof createdAt !== 'string') return createdAt === undefined || createdAt === null ? '' : String(createdAt)
  if (!ISO_DATE_TIME.test(createdAt)) return createdAt
  const instant = new Date(createdAt)
  if (Number.isNaN(instant.getTime())) return createdAt
  return instant.toLocaleDateString(undefined, SHORT_DATE)
}
