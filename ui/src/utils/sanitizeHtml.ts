import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify'

// The markup that service-supplied HTML (news, help answers) may keep; everything else goes.
// prettier-ignore
const ALLOWED_ELEMENTS = [
  'p', 'br', 'hr', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'small', 'sub', 'sup', 'code', 'pre',
  'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'a', 'img',
  'table', 'thead', 'tbody', 'tr', 'th', 'td',
]

/** `title` is kept on every kept element; the others only where they mean something. */
const ATTRIBUTES_BY_ELEMENT: Readonly<Record<string, readonly string[]>> = {
  a: ['href'],
  img: ['src', 'alt'],
  th: ['colspan', 'rowspan'],
  td: ['colspan', 'rowspan'],
}

const ADDRESS_ATTRIBUTES = new Set(['href', 'src'])

// Active content and form controls go together with what they hold; any other unknown element is
// replaced by its content.
// prettier-ignore
const DROPPED_WITH_CONTENT = [
  'script', 'style', 'template', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'svg', 'math',
  'form', 'input', 'button', 'select', 'option', 'optgroup', 'textarea', 'datalist', 'output', 'fieldset',
  'legend', 'keygen',
]

const CONFIG: Config = {
  ALLOWED_TAGS: ALLOWED_ELEMENTS,
  ALLOWED_ATTR: ['title', ...new Set(Object.values(ATTRIBUTES_BY_ELEMENT).flat())],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  FORBID_CONTENTS: DROPPED_WITH_CONTENT,
  KEEP_CONTENT: true,
}

/** The address normalised when it is absolute and http or https; null otherwise (relative, javascript:, data:...). */
function webAddress(value: string): string | null {
  try {
    const url = new URL(value)
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null
  } catch {
    return null
  }
}

let purifier: Purifier | undefined

// An instance of our own, so that these hooks never reach another user of DOMPurify.
function createPurifier(): Purifier {
  const instance = DOMPurify(window)
  instance.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'title') return
    const element = node.nodeName.toLowerCase()
    if (!ATTRIBUTES_BY_ELEMENT[element]?.includes(data.attrName)) {
      data.keepAttr = false
      return
    }
    if (!ADDRESS_ATTRIBUTES.has(data.attrName)) return
    const address = webAddress(data.attrValue)
    if (address === null) data.keepAttr = false
    else data.attrValue = address
  })
  // A link followed inside the window would strand the launcher on a remote page: links open in the
  // system browser, which the host does for target="_blank".
  instance.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName.toLowerCase() !== 'a' || !(node as Element).hasAttribute('href')) return
    ;(node as Element).setAttribute('target', '_blank')
    ;(node as Element).setAttribute('rel', 'noopener noreferrer')
  })
  return instance
}

/**
 * Reduces service-supplied HTML to a safe subset of markup: the text is parsed inert (nothing runs,
 * nothing is fetched), only the allowed elements and attributes stay, and every kept address is an
 * absolute http or https one.
 */
export function sanitizeHtml(html: string | null | undefined): string {
  const text = typeof html === 'string' ? html : ''
  purifier ??= createPurifier()
  // Without a usable DOM DOMPurify hands its input back unchanged; nothing is better than that.
  if (!purifier.isSupported) return ''
  return purifier.sanitize(text, CONFIG) as string
}
