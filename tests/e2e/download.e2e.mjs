// A table download that stalls after a fast first half: the install dialog shows what is on
// disk (a quarter of the bar for half the table file), not 0%, while the service holds back.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { clickText, signIn, waitForStartupEnd } from './lib/flows.mjs'
import { startEnvironment } from './lib/environment.mjs'

const TABLE_ID = 1 // Attack from Mars
const TABLE_SIZE = 4 * 1024 * 1024

let environment
let session

before(async () => {
  environment = await startEnvironment()
  session = await environment.launch()
})

after(async () => {
  await environment?.screenshot('download-end')
  await environment?.stop()
})

const click = (css, text) => clickText(session, css, text)

async function progressValue() {
  return session.execute('return document.querySelector(".download-modal__progress")?.getAttribute("aria-valuenow") ?? null')
}

test('a table download that stalls after 2 of 4 MiB shows a quarter of the bar', async () => {
  await waitForStartupEnd(session, 180000)
  await signIn(session)
  const grown = await environment.control('table-file', { id: TABLE_ID, size: TABLE_SIZE })
  assert.equal(grown.size, TABLE_SIZE)
  await click('.va-tab', 'Table Store')
  await click('.pinball-card', 'Attack from Mars')
  await session.waitForPath(`/desktop/table/${TABLE_ID}`)
  await session.waitFor(async () => {
    const label = await session.execute('return document.querySelector(".desktop-table__main-button")?.textContent.trim() ?? null')
    return label === 'Install'
  }, { what: 'the Install button' })

  // Half the table file goes out at once, then the service holds the connection.
  await environment.control('hold', { kind: 'cdn.table', partial: true })
  await session.execute('document.querySelector(".desktop-table__main-button").click()')
  await session.waitFor(async () => (await environment.control('state')).holds['cdn.table']?.parked > 0, { what: 'the held table file' })
  const percent = await session.waitFor(async () => {
    const value = await progressValue()
    return value && value !== '0' ? value : null
  }, { what: 'progress while the transfer is held', timeout: 10000 })
  assert.equal(percent, '25')
  assert.equal((await environment.control('state')).holds['cdn.table']?.parked, 1, 'the transfer is still held')
  await environment.screenshot('download-stalled')

  await environment.control('release', { kind: 'cdn.table' })
  await session.waitFor(async () => {
    const label = await session.execute('return document.querySelector(".desktop-table__main-button")?.textContent.trim() ?? null')
    return label === 'Play'
  }, { what: '"Play" after the download', timeout: 60000 })
})
