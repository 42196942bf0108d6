import { afterEach, describe, expect, it, vi } from 'vitest'
import { ApiClient } from '@/api'
import { failureText, serviceErrorMessage } from '@/utils/failureText'
import { FakeService, networkFailure } from '../support/fakeService'

afterEach(() => {
  vi.unstubAllGlobals()
})

/** A reply of the service as the web view hands it over, with its status text. */
function reply(status: number, statusText: string, body?: unknown, type = 'application/json'): () => Response {
  const text = body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body)
  return () => new Response(text, { status, statusText, headers: body === undefined ? {} : { 'Content-Type': type } })
}

/** How the client fails the score upload for that reply. */
async function uploadFailure(answer: () => Response): Promise<unknown> {
  new FakeService().on('POST /api/v1/pinball/1/score', answer).install()
  const client = new ApiClient({ BASE: 'http://service.test' })
  return client.pinball.postNvram('1', { file: new Blob(['nv']), release: '1.0.0' }).then(
    () => expect.unreachable('the upload should fail'),
    (failure: unknown) => failure,
  )
}

describe('a refused reply as text for the user', () => {
  it.each<[string, () => Response, string]>([
    [
      'the service sent its own messages',
      reply(422, 'Unprocessable Entity', { errors: ['Release 1.0.0 is not the latest', 'second'] }),
      'Release 1.0.0 is not the latest',
    ],
    ['a status with a text of the client’s own', reply(500, 'Internal Server Error', { errors: ['Disk full'] }), 'Disk full'],
    [
      'an empty list of messages',
      reply(422, 'Unprocessable Entity', { errors: [] }),
      'The service answered with status 422 (Unprocessable Entity)',
    ],
    [
      'a message that is no text',
      reply(422, 'Unprocessable Entity', { errors: [{ field: 'release' }] }),
      'The service answered with status 422 (Unprocessable Entity)',
    ],
    ['a blank message', reply(400, 'Bad Request', { errors: ['  '] }), 'The service answered with status 400 (Bad Request)'],
    [
      'a body without a list',
      reply(409, 'Conflict', { message: 'Table exists' }),
      'The service answered with status 409 (Conflict)',
    ],
    [
      'a body in plain text',
      reply(502, 'Bad Gateway', '<html>upstream down</html>', 'text/html'),
      'The service answered with status 502 (Bad Gateway)',
    ],
    ['no body', reply(403, 'Forbidden'), 'The service answered with status 403 (Forbidden)'],
    ['no status text', reply(418, '', { errors: 'not a list' }), 'The service answered with status 418'],
  ])('%s', async (_case, answer, text) => {
    const failure = await uploadFailure(answer)
    expect(failureText(failure)).toBe(text)
    // Never the client's own text, which carries the raw body.
    expect(failureText(failure)).not.toMatch(/Generic Error|Returns \*\*|body:/)
  })
})

describe('other failures as text for the user', () => {
  it.each<[string, unknown, string]>([
    ['a host rejection, a plain text', 'failed to copy: disk full', 'failed to copy: disk full'],
    ['an error of the web view', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an error-like object', { message: 'Load failed' }, 'Load failed'],
  ])('%s', (_case, failure, text) => {
    expect(failureText(failure)).toBe(text)
    expect(serviceErrorMessage(failure)).toBeUndefined()
  })

  it('a service out of reach gives the web view’s own text', async () => {
    expect(failureText(await uploadFailure(networkFailure))).toBe('Failed to fetch')
  })
})
