// Runs a service's page script in a jsdom page with a recording bridge, dispatches the events
// a scenario lists, and prints for each whether its default action was cancelled and which
// host calls it made. Usage: node page_script_harness.mjs <node_modules folder> <scenario.json>
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'

const [modulesDir, scenarioPath] = process.argv.slice(2)
const require = createRequire(modulesDir + '/')
const { JSDOM, VirtualConsole } = require('jsdom')

const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'))
// jsdom reports link navigation as not implemented; that is the web view's part, not ours.
const virtualConsole = new VirtualConsole()
const dom = new JSDOM(scenario.html, { runScripts: 'outside-only', url: scenario.url, virtualConsole })
const { window } = dom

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
