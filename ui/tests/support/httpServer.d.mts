export interface ReceivedRequest {
  method: string
  url: string
  headers: Record<string, string | string[] | undefined>
  body: string
  /** True once the client dropped the connection before the reply was finished. */
  closedEarly: boolean
}

export interface Reply {
  status?: number
  statusText?: string
  headers?: Record<string, string>
  body?: string
  /** Never answer. */
  hang?: boolean
  /** Write these bytes to the socket instead of a regular reply. */
  raw?: string
}

export interface TestServer {
  url: string
  requests: ReceivedRequest[]
  close(): Promise<void>
}

export function startServer(handle: (request: ReceivedRequest) => Reply | Promise<Reply>): Promise<TestServer>

export function closedAddress(): Promise<string>
