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

/**
 * Signs in when the page is on the sign-in route, so that a test runs alone as well as after
 * one that signed in already; anywhere else in the desktop the session is there.
 */
export async function ensureSignedIn(session, user = demoUsers.alice) {
  const path = await currentPath(session)
  if (path === '/login') return signIn(session, user)
  if (!path.startsWith('/desktop/')) throw new Error(`neither signed in nor on the sign-in page, but on ${path}`)
}

/** Waits until the images under `css` are decoded and painted, and the fonts loaded, so that a screenshot shows them. */
export async function decodedImages(session, css) {
  await session.executeAsync(
    `const done = arguments[arguments.length - 1]
     const images = [...document.querySelectorAll(arguments[0] + ' img')].map((img) => img.decode())
     Promise.allSettled([...images, document.fonts.ready])
       .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))))`,
    css,
  )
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

/** The element that `css` selects whose text content holds `text` (rendered text may be in capitals). */
export async function findByText(session, css, text) {
  return session.waitFor(async () => {
    for (const element of await session.findAll(css)) {
      const content = await session.command('GET', `/element/${element.id}/property/textContent`)
      if (String(content).includes(text)) return element
    }
    return null
  }, { what: `"${text}" in ${css}` })
}

export async function clickText(session, css, text) {
  await (await findByText(session, css, text)).click()
}
