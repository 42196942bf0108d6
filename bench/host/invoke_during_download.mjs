// Latency of a trivial host call while the download service fetches 1 GiB from loopback:
// the window must stay responsive (target: 99th percentile under 50 ms).
import './e2e_lock.mjs'
import http from 'node:http'
import { join } from 'node:path'
import { startEnvironment } from '../../tests/e2e/lib/environment.mjs'
import { waitForStartupEnd } from '../../tests/e2e/lib/flows.mjs'

const size = Number(process.argv[2] ?? 1024) * 1024 * 1024
const chunk = Buffer.alloc(1024 * 1024, 7)
const server = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Length': size })
  let sent = 0
  const pump = () => {
    while (sent < size) {
      sent += chunk.length
      if (!response.write(chunk)) return response.once('drain', pump)
    }
    response.end()
  }
  pump()
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const url = `http://127.0.0.1:${server.address().port}/big.bin`

const environment = await startEnvironment({ discord: false })
try {
  const session = await environment.launch()
  await waitForStartupEnd(session)
  const result = await session.executeAsync(
    `const [url, filePath, done] = arguments;
     (async () => {
       const host = window.__TILVEX_HOST__;
       let finished = false;
       const download = host.invoke('plugin:upload|download', { id: 1, url, filePath, headers: {},
         onProgress: new host.Channel(() => {}) }).finally(() => { finished = true });
       const latencies = [];
       const started = performance.now();
       while (!finished) {
         const t = performance.now();
         await host.invoke('plugin:app|version', {});
         latencies.push(performance.now() - t);
       }
       await download;
       done({ latencies, seconds: (performance.now() - started) / 1000 });
     })().catch((error) => done({ error: String(error) }));`,
    url,
    join(environment.env.TMPDIR, 'big.bin'),
  )
  if (result.error) throw new Error(result.error)
  const sorted = result.latencies.sort((a, b) => a - b)
  const p99 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))]
  console.log(`download of ${size / 2 ** 20} MiB took ${result.seconds.toFixed(1)} s; ${sorted.length} calls meanwhile`)
  console.log(`invoke latency during the download: median ${sorted[sorted.length >> 1].toFixed(2)} ms, p99 ${p99.toFixed(2)} ms (target under 50 ms: ${p99 < 50 ? 'met' : 'missed'})`)
} finally {
  await environment.stop()
  server.close()
}
