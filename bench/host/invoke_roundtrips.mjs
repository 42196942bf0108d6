// Round trips per second of a trivial host call through the bridge, in the real launcher,
// against fetch() round trips to the page's own origin in the same page.
import './e2e_lock.mjs'
import { startEnvironment } from '../../tests/e2e/lib/environment.mjs'
import { waitForStartupEnd } from '../../tests/e2e/lib/flows.mjs'

const count = Number(process.argv[2] ?? 3000)
const environment = await startEnvironment({ discord: false })
try {
  const session = await environment.launch()
  await waitForStartupEnd(session)
  // Batches of each in turn, so a slow spell of the machine falls on both alike.
  const batches = 10
  const result = await session.executeAsync(
    `const [count, batches, done] = arguments;
     (async () => {
       const size = Math.max(1, Math.round(count / batches));
       const pairs = [];
       for (let b = 0; b < batches; b++) {
         let start = performance.now();
         for (let i = 0; i < size; i++) await window.__TILVEX_HOST__.invoke('plugin:app|version', {});
         const invokeMs = performance.now() - start;
         start = performance.now();
         for (let i = 0; i < size; i++) await (await fetch('/manifest.webmanifest')).text();
         pairs.push({ invokeMs, fetchMs: performance.now() - start });
       }
       done({ size, pairs });
     })().catch((error) => done({ error: String(error) }));`,
    count,
    batches,
  )
  if (result.error) throw new Error(result.error)
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b)
    const middle = sorted.length >> 1
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
  }
  const invokeRate = median(result.pairs.map((pair) => (result.size / pair.invokeMs) * 1000))
  const fetchRate = median(result.pairs.map((pair) => (result.size / pair.fetchMs) * 1000))
  const ratio = median(result.pairs.map((pair) => pair.fetchMs / pair.invokeMs))
  console.log(`invoke: ${invokeRate.toFixed(0)} round trips/s, median of ${batches} batches (target at least 5000: ${invokeRate >= 5000 ? 'met' : 'missed'})`)
  console.log(`fetch of an embedded asset: ${fetchRate.toFixed(0)} round trips/s; ratio invoke/fetch, median of the pairs of batches: ${ratio.toFixed(2)}`)
} finally {
  await environment.stop()
}
