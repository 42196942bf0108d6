import { sanitizeHtml } from './sanitizeHtml'

/**
 * An answer of the help page as it is shown: every line break (CR LF, a lone LF, a lone CR) becomes
 * a line-break element, then the markup is reduced to the safe subset. An absent answer stays absent.
 */
export function rewriteAnswer<T extends string | null | undefined>(content: T): T | string {
  if (typeof content !== 'string') return content
  return sanitizeHtml(content.replace(/\r\n|\n|\r/g, '<br />'))
}
