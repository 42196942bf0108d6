// Round trips per second of a trivial host call through the bridge, in the real launcher,
// against fetch() round trips to the page's own origin in the same page.
import { startEnvironment } from '../../tests/e2e/lib/environment.mjs'
import { waitForStartupEnd } from '../../tests/e2e/lib/flows.mjs'

const count = Number(process.argv[2] ?? 3000)
const environment = await startEnvironment({ discord: false })
try {
  const session = await environment.launch()
  await waitForStartupEnd(session)
  const result = await session.executeAsync(
    `const [count, done] = arguments;
     (async () => {
       let start = performance.now();
       for (let i = 0; i < count; i++) await window.__TILVEX_HOST__.invoke('plugin:app|version', {});
       const invokeMs = performance.now() - start;
       start = performance.now();
       for (let i = 0; i < count; i++) await (await fetch('/manifest.webmanifest')).text();
       const fetchMs = performance.now() - start;
       done({ invokeMs, fetchMs });
     })().catch((error) => done({ error: String(error) }));`,
    count,
  )
  if (result.error) throw new Error(result.error)
  const invokeRate = (count / result.invokeMs) * 1000
  const fetchRate = (count / result.fetchMs) * 1000
  console.log(`invoke: ${invokeRate.toFixed(0)} round trips/s (target at least 5000: ${invokeRate >= 5000 ? 'met' : 'missed'})`)
  console.log(`fetch of an embedded asset: ${fetchRate.toFixed(0)} round trips/s; ratio invoke/fetch: ${(invokeRate / fetchRate).toFixed(2)}`)
} finally {
  await environment.stop()
}
