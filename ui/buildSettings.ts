import { readFileSync } from 'node:fs'

// The settings of the build have one home: the cache variables and the project version of the
// native build's CMakeLists.txt. The native build hands its values in through the environment;
// a plain `vite build` or a test run takes the defaults declared there.
const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8')

function declaredDefault(name: string): string {
  const match = cmakeLists.match(new RegExp(`^set\\(${name} "([^"]*)" CACHE STRING`, 'm'))
  if (!match) throw new Error(`CMakeLists.txt declares no cache variable ${name}`)
  return match[1]
}

function projectVersion(): string {
  const match = cmakeLists.match(/^project\(\w+ VERSION ([0-9.]+)/m)
  if (!match) throw new Error('CMakeLists.txt declares no project version')
  return match[1]
}

export const buildSettingNames = [
  'TILVEX_SERVICE_URL',
  'TILVEX_REGISTER_URL',
  'TILVEX_ANALYTICS_URL',
  'TILVEX_ANALYTICS_WEBSITE_ID',
] as const

export type BuildSettings = Record<(typeof buildSettingNames)[number] | 'TILVEX_VERSION', string>

/** The settings of this build: the environment's values where the native build sets them, else the declared defaults. */
export function buildSettings(env: Record<string, string | undefined>): BuildSettings {
  const settings = { TILVEX_VERSION: env.TILVEX_VERSION || projectVersion() } as BuildSettings
  for (const name of buildSettingNames) settings[name] = env[name] || declaredDefault(name)
  return settings
}
