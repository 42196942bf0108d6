import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

// Steps that several end-to-end flows share.
export const demoUsers = {
  alice: { email: 'alice@tilvex.test', password: 'alice-pinball' },
  bob: { email: 'bob@tilvex.test', password: 'bob-pinball' },
}

export async function currentPath(session) {
  return new URL(await session.url()).pathname
}

/** Waits for the start-up to hand over to the sign-in page or the signed-in home. */
export async function waitForStartupEnd(session, timeout = 120000) {
  return session.waitFor(async () => {
    const path = await currentPath(session)
    return ['/login', '/desktop/home'].includes(path) && path
  }, { timeout, what: 'the end of the start-up' })
}

// WebDriver's element clear does not reach the form's bound value; emptying it as an edit does.
async function replaceText(session, element, text) {
  await session.execute(
    'const input = arguments[0]; input.value = ""; input.dispatchEvent(new Event("input", { bubbles: true }))',
    { 'element-6066-11e4-a52e-4f735466cecf': element.id },
  )
  await element.type(text)
}

/** Fills the sign-in form and submits it; does not wait for the outcome. */
export async function submitSignIn(session, { email, password }) {
  const emailField = await session.waitFor(async () => (await session.findAll('.login-view input:not([type=password])'))[0], { what: 'the e-mail field' })
  await replaceText(session, emailField, email)
  await replaceText(session, await session.find('.login-view input[type=password]'), password)
  await (await session.find('.login-view button[type=submit]')).click()
}

export async function signIn(session, user = demoUsers.alice) {
  await submitSignIn(session, user)
  await session.waitForPath('/desktop/home', { timeout: 30000 })
}

export async function storedToken(session) {
  const reply = await session.invoke('plugin:credential|get_token', {})
  if (!reply.ok) throw new Error(reply.error)
  return reply.value
}

/**
 * Makes a shell script the desktop's default handler for the given content types, inside the
 * test's own HOME. It is started with what is opened as its one argument: a URI (`%u`), or with
 * `%f` a local file's path.
 */
export function installDefaultHandler(environment, name, types, script, field = '%u') {
  const file = join(environment.home, `${name}.sh`)
  writeFileSync(file, `#!/bin/sh\n${script}\n`)
  chmodSync(file, 0o755)
  const applications = join(environment.env.XDG_DATA_HOME, 'applications')
  mkdirSync(applications, { recursive: true })
  writeFileSync(
    join(applications, `tilvex-${name}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=${file} ${field}\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  )
  mkdirSync(environment.env.XDG_CONFIG_HOME, { recursive: true })
  writeFileSync(
    join(environment.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${types.map((type) => `${type}=tilvex-${name}.desktop`).join('\n')}\n`,
  )
}

/**
 * Makes a script the desktop's default handler for the given content types, so that what the
 * open service hands over can be read back. Returns the reader.
 */
export function installOpenRecorder(environment, types) {
  const openLog = join(environment.home, 'opened.log')
  installDefaultHandler(environment, 'open-recorder', types, `printf '%s\\n' "$@" >> '${openLog}'`)
  return () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : [])
}
