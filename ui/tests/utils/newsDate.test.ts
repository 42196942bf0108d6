import { afterEach, describe, expect, it } from 'vitest'
import { localShortDate } from '@/utils/newsDate'

// Node reads TZ again whenever it is set, so each case can move the test into another zone.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env
const originalZone = env.TZ

afterEach(() => {
  env.TZ = originalZone
})

/** The web view's default short form of a calendar date, made from the date's own parts. */
function calendarDate(year: number, month: number, day: number): string {
  return new Intl.DateTimeFormat().format(new Date(year, month - 1, day, 12))
}

describe('local date of a news item', () => {
  it.each([
    // Half an hour before midnight UTC: zones east of UTC are already on the next day.
    ['2024-05-01T23:30:00.000Z', 'UTC', [2024, 5, 1]],
    ['2024-05-01T23:30:00.000Z', 'Asia/Tokyo', [2024, 5, 2]],
    ['2024-05-01T23:30:00.000Z', 'America/Los_Angeles', [2024, 5, 1]],
    // Early in the UTC day: zones west of UTC are still on the day before, also across a month and a year.
    ['2024-05-01T00:30:00Z', 'America/New_York', [2024, 4, 30]],
    ['2025-01-01T02:00:00Z', 'America/Sao_Paulo', [2024, 12, 31]],
    ['2024-03-10T06:00:00.000Z', 'Europe/Berlin', [2024, 3, 10]],
    // An explicit offset counts, not the text's own date.
    ['2024-05-01T23:30:00-05:00', 'Europe/Berlin', [2024, 5, 2]],
    // A date alone is UTC midnight; a date-time without an offset is local time.
    ['2024-05-01', 'America/New_York', [2024, 4, 30]],
    ['2024-05-01T23:30:00', 'Asia/Tokyo', [2024, 5, 1]],
    ['2024-05-01T00:10', 'America/New_York', [2024, 5, 1]],
  ] as const)('%s in %s is the calendar date %j', (createdAt, zone, [year, month, day]) => {
    env.TZ = zone
    expect(localShortDate(createdAt)).toBe(calendarDate(year, month, day))
  })

  it('writes digits only, with no time of day', () => {
    env.TZ = 'UTC'
    const shown = localShortDate('2024-05-01T23:30:00.000Z')
    expect(shown).toMatch(/^\d{1,4}\D{1,3}\d{1,2}\D{1,3}\d{1,4}$/)
    expect(shown).toContain('2024')
    expect(shown).not.toContain('23')
  })

  it.each([
    ['a missing date', undefined, ''],
    ['a null date', null, ''],
    ['an empty text', '', ''],
    ['a word', 'yesterday', 'yesterday'],
    ['a date with no such month', '2024-13-45', '2024-13-45'],
    ['a time past midnight', '2024-05-01T25:00:00Z', '2024-05-01T25:00:00Z'],
    ['another date style', 'May 1, 2024', 'May 1, 2024'],
    ['a number', 1714606200000, '1714606200000'],
  ])('shows %s as it came', (_, createdAt, shown) => {
    expect(localShortDate(createdAt)).toBe(shown)
  })
})
