// The demo without a display: the launcher under Xvfb against the stand-in service, watched
// until its start-up has ended; a screenshot is saved and its path printed.
import { join } from 'node:path'
import { startEnvironment, screenshotDir } from './lib/environment.mjs'
import { decodedImages, waitForStartupEnd } from './lib/flows.mjs'

const environment = await startEnvironment()
try {
  console.log('Demo users of the stand-in service:')
  for (const user of await environment.control('users')) if (user.password) console.log(`  ${user.email} / ${user.password}`)
  const session = await environment.launch()
  // The start-up ends on the sign-in page (or the signed-in home with a kept session).
  const path = await waitForStartupEnd(session)
  const view = path === '/login' ? '.login-view' : '.desktop'
  await session.waitFor(async () => (await session.findAll(view)).length > 0, { what: `the view of ${path}` })
  await decodedImages(session, view)
  await environment.screenshot('demo')
  console.log(`start-up ended on ${path}`)
  console.log(`screenshot: ${join(screenshotDir, 'demo-screen.png')}`)
} finally {
  await environment.stop()
}
