import { describe, expect, it, vi } from 'vitest'
import { sanitizeHtml } from '@/utils/sanitizeHtml'

const LINK = 'target="_blank" rel="noopener noreferrer"'

describe('sanitizeHtml', () => {
  it.each([
    // Hostile input: what runs script or loads active content goes, with its content.
    ['a script element', '<p>Hi</p><script>window.__ran = true</script>', '<p>Hi</p>'],
    // "scr<script" is one unknown tag: its text stays, and the rest is plain text.
    ['a script split across a nested tag', '<scr<script>x</script>ipt>alert(1)</script>', 'xipt&gt;alert(1)'],
    ['event-handler attributes', '<p onclick="x()" onmouseover="y()">Storm</p>', '<p>Storm</p>'],
    [
      'a failing image with a handler',
      '<img src="https://cdn.test/a.webp" onerror="x()" alt="A">',
      '<img src="https://cdn.test/a.webp" alt="A">',
    ],
    ['a style element', '<style>body { display: none }</style><p>Down on Sunday</p>', '<p>Down on Sunday</p>'],
    ['a style attribute', '<p style="position:fixed;inset:0">Cover</p>', '<p>Cover</p>'],
    ['an iframe with fallback text', '<iframe src="https://example.com/status">fallback</iframe><p>Status</p>', '<p>Status</p>'],
    [
      'frames, objects and embeds',
      '<object data="x.swf">o</object><embed src="y.swf"><frameset><frame src="z"></frameset>ok',
      'ok',
    ],
    ['an svg with a script', '<svg onload="x()"><script>y()</script><text>t</text></svg>after', 'after'],
    ['math markup', '<math><mi>x</mi></math>after', 'after'],
    ['a template', '<template><img src=x onerror="x()"></template>kept', 'kept'],
    [
      'a form with its controls',
      '<form action="https://evil.test"><input name="p"><button>Send</button><select><option>o</option></select><textarea>t</textarea></form>after',
      'after',
    ],
    ['form controls outside a form', 'a<input value="v">b<button onclick="x()">Press</button>c', 'abc'],
    ['a javascript: link', '<a href="javascript:alert(1)">Play now</a>', '<a>Play now</a>'],
    ['a javascript: link hidden by case and tabs', '<a href="  JaVa\tScRiPt:alert(1)">Play</a>', '<a>Play</a>'],
    ['a data: image', '<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="d">', '<img alt="d">'],
    ['a relative link', '<a href="/desktop/settings">Settings</a>', '<a>Settings</a>'],
    ['a protocol-relative link', '<a href="//evil.test/x">x</a>', '<a>x</a>'],
    ['a mailto: link', '<a href="mailto:a@b.test">mail</a>', '<a>mail</a>'],
    ['an empty link', '<a href="">empty</a>', '<a>empty</a>'],
    ['comments', '<p>a<!-- secret -->b</p><!--[if IE]><script>x()</script><![endif]-->', '<p>ab</p>'],
    ['ids, classes, data and aria attributes', '<p id="app" class="va-h1" data-x="1" aria-label="l">t</p>', '<p>t</p>'],
    ['attributes on the wrong element', '<p href="https://a.test" src="https://b.test" colspan="2" alt="x">t</p>', '<p>t</p>'],
    ['an unknown element, replaced by its content', '<article><marquee>Spin <b>fast</b></marquee></article>', 'Spin <b>fast</b>'],
    [
      'a link inside a link target of an image in a table',
      '<table><tr><td onclick="x()"><a href="https://t.test"><img src="https://t.test/i.png" onload="y()"></a></td></tr></table>',
      `<table><tbody><tr><td><a href="https://t.test/" ${LINK}><img src="https://t.test/i.png"></a></td></tr></tbody></table>`,
    ],
    // Harmless input stays as it is, with links opened outside the window.
    ['a plain text', 'Just text & more', 'Just text & more'],
    [
      'nested allowed markup',
      '<h3>Welcome!</h3><p>Install from the <b>Table <i>Store</i></b><br>and <u>play</u>.</p>',
      '<h3>Welcome!</h3><p>Install from the <b>Table <i>Store</i></b><br>and <u>play</u>.</p>',
    ],
    [
      'lists, quotes and code',
      '<ul><li>one</li></ul><ol><li>two</li></ol><blockquote><pre><code>x &lt; y</code></pre></blockquote>',
      '<ul><li>one</li></ul><ol><li>two</li></ol><blockquote><pre><code>x &lt; y</code></pre></blockquote>',
    ],
    [
      'a table with spans and a title',
      '<table title="t"><thead><tr><th colspan="2">Status</th></tr></thead><tbody><tr><td rowspan="2">planned</td></tr></tbody></table>',
      '<table title="t"><thead><tr><th colspan="2">Status</th></tr></thead><tbody><tr><td rowspan="2">planned</td></tr></tbody></table>',
    ],
    [
      'an https link, given the target',
      '<a href="https://example.com/guide" target="_self" rel="opener">player guide</a>',
      `<a href="https://example.com/guide" ${LINK}>player guide</a>`,
    ],
    [
      'an http link with a title',
      '<a title="Guide" href="http://example.com">g</a>',
      `<a title="Guide" href="http://example.com/" ${LINK}>g</a>`,
    ],
    [
      'an image with an alt text',
      '<img src="http://127.0.0.1:8787/cdn/pinball/2/flyer.webp" alt="Medieval Madness">',
      '<img src="http://127.0.0.1:8787/cdn/pinball/2/flyer.webp" alt="Medieval Madness">',
    ],
    [
      'small print, sub and sup, hr and spans',
      '<div><small>s</small><sub>1</sub><sup>2</sup><hr><span><s>old</s> <em>new</em> <strong>!</strong></span></div>',
      '<div><small>s</small><sub>1</sub><sup>2</sup><hr><span><s>old</s> <em>new</em> <strong>!</strong></span></div>',
    ],
  ])('%s', (_, input, expected) => {
    expect(sanitizeHtml(input)).toBe(expected)
  })

  it.each([
    ['missing', undefined],
    ['null', null],
    ['empty', ''],
  ])('gives an empty text for %s content', (_, input) => {
    expect(sanitizeHtml(input)).toBe('')
  })

  it('fetches nothing and runs nothing while it parses', () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('no fetch expected'))
    const ran = vi.fn()
    ;(window as unknown as { __ran: () => void }).__ran = ran
    sanitizeHtml(
      '<img src="https://t.test/a.png" onerror="window.__ran()"><script>window.__ran()</script><svg onload="window.__ran()">',
    )
    expect(ran).not.toHaveBeenCalled()
    expect(fetchSpy).not.toHaveBeenCalled()
    fetchSpy.mockRestore()
  })

  it('leaves the global DOMPurify instance unconfigured', async () => {
    sanitizeHtml('<a href="https://x.test">x</a>')
    const { default: DOMPurify } = await import('dompurify')
    const other = DOMPurify.sanitize('<a href="/relative" data-x="1">x</a>')
    expect(other).toContain('href="/relative"')
    expect(other).toContain('data-x="1"')
    expect(other).not.toContain('target')
  })
})
