// Runs a service's page script in a jsdom page with a recording bridge, dispatches the events
// a scenario lists, and prints for each whether its default action was cancelled and which
// host calls it made. A scenario with probes runs the bridge script itself over a fake host
// (script messages and fetch) in a fresh page for each probe instead, and prints what each
// probe returns.
// Usage: node page_script_harness.mjs <node_modules folder> <scenario.json>
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'

const [modulesDir, scenarioPath] = process.argv.slice(2)
const require = createRequire(modulesDir + '/')
const { JSDOM, VirtualConsole } = require('jsdom')

const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'))
// jsdom reports link navigation as not implemented; that is the web view's part, not ours.
const virtualConsole = new VirtualConsole()
const newPage = () => new JSDOM(scenario.html, { runScripts: 'outside-only', url: scenario.url, virtualConsole }).window

if (scenario.probes !== undefined) {
  const seen = []
  for (const probe of scenario.probes) {
    try {
      seen.push(await runProbe(newPage(), probe))
    } catch (error) {
      seen.push({ probeThrew: String(error && error.message ? error.message : error) })
    }
  }
  process.stdout.write(JSON.stringify(seen))
  process.exit(0)
}
const window = newPage()

// The host's side of the bridge as the probe sets it: what a script message and a scheme
// request answer. Everything the page sent and wrote to the console is kept.
async function runProbe(window, probeSource) {
  const fake = {
    messages: [],
    fetches: [],
    consoleErrors: [],
    messageReply: () => ({ ok: true, value: null }),
    fetchReply: () => ({ status: 200, body: 'null' }),
  }
  window.webkit = {
    messageHandlers: {
      tilvexInvoke: {
        postMessage(text) {
          const message = JSON.parse(text)
          fake.messages.push(message)
          return new window.Promise((resolve) => setTimeout(() => resolve(fake.messageReply(message)), 0))
        },
      },
    },
  }
  window.fetch = async (url, init) => {
    fake.fetches.push({ url, method: init.method, headers: init.headers })
    const reply = await fake.fetchReply(url, init)
    return { ok: reply.status >= 200 && reply.status < 300, status: reply.status, text: async () => reply.body }
  }
  window.console.error = (error) => fake.consoleErrors.push(String(error && error.message ? error.message : error))
  window.eval(scenario.script)
  const probe = window.eval('(async (host, fake) => {\n' + probeSource + '\n})')
  return probe(window.__TILVEX_HOST__, fake)
}

const calls = []
window.__TILVEX_HOST__ = {
  label: scenario.label,
  invoke(cmd, args) {
    calls.push({ cmd, args })
    return Promise.resolve(null)
  },
}
// The host runs each page script in a function of its own, after the bridge.
window.eval('(() => {\n' + scenario.script + '\n})();')

const results = []
for (const step of scenario.events) {
  const element = window.document.querySelector(step.selector)
  if (!element) throw new Error('no element matches ' + step.selector)
  if (step.pageCancels) element.addEventListener(step.type, (event) => event.preventDefault(), { once: true })
  const event = new window.MouseEvent(step.type, { bubbles: true, cancelable: true, ...step.init })
  const before = calls.length
  const notCancelled = element.dispatchEvent(event)
  results.push({ defaultPrevented: !notCancelled, calls: calls.slice(before) })
}
process.stdout.write(JSON.stringify(results))
