// The demo without a display: the launcher under Xvfb against the stand-in service, watched
// until its start-up has ended; a screenshot is saved and its path printed.
import { join } from 'node:path'
import { readFileSync, existsSync } from 'node:fs'
import { startEnvironment, screenshotDir, repoRoot } from './lib/environment.mjs'
import { waitForStartupEnd } from './lib/flows.mjs'

process.env.TILVEX_LAUNCHER ??= process.argv[2]
const environment = await startEnvironment()
try {
  const users = join(repoRoot, 'tests/service/README.md')
  if (existsSync(users)) {
    const demo = readFileSync(users, 'utf8').match(/## Demo users[\s\S]*?(?=\n## |$)/)
    if (demo) console.log(demo[0])
  }
  const session = await environment.launch()
  // The start-up ends on the sign-in page (or the signed-in home with a kept session).
  await waitForStartupEnd(session)
  await new Promise((r) => setTimeout(r, 1000))
  await environment.screenshot('demo')
  console.log(`start-up ended on ${new URL(await session.url()).pathname}`)
  console.log(`screenshot: ${join(screenshotDir, 'demo-screen.png')}`)
} finally {
  await environment.stop()
}
