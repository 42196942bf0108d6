import { describe, expect, it } from 'vitest'
import { rewriteAnswer } from '@/utils/questionContent'

describe('help answers', () => {
  it.each([
    ['a CR LF pair, a lone LF and a lone CR', 'one\r\ntwo\nthree\rfour', 'one<br>two<br>three<br>four'],
    ['two CR LF pairs in a row', 'one\r\n\r\ntwo', 'one<br><br>two'],
    ['LF followed by CR', 'one\n\rtwo', 'one<br><br>two'],
    ['a script and a handler', 'a<script>alert(1)</script><b onclick="x()">b</b>\nc', 'a<b>b</b><br>c'],
  ])('rewrites %s', (_case, content, shown) => {
    expect(rewriteAnswer(content)).toBe(shown)
  })

  it('keeps an absent answer absent', () => {
    expect(rewriteAnswer(undefined)).toBeUndefined()
  })
})
