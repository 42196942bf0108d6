// A loopback HTTP server for the service client's tests. Plain JavaScript, so the typed tests need no
// Node type definitions; httpServer.d.ts describes it.
import { createServer } from 'node:http'

export async function startServer(handle) {
  const requests = []
  const sockets = new Set()
  const server = createServer(async (req, res) => {
    const chunks = []
    for await (const chunk of req) chunks.push(chunk)
    const record = {
      method: req.method,
      url: req.url,
      headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8'),
      closedEarly: false,
    }
    requests.push(record)
    res.on('close', () => {
      if (!res.writableFinished) record.closedEarly = true
    })
    const reply = await handle(record)
    if (reply.hang) return
    if (reply.raw !== undefined) {
      req.socket.end(reply.raw)
      return
    }
    res.writeHead(reply.status ?? 200, reply.statusText, reply.headers ?? {})
    res.end(reply.body ?? '')
  })
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy()
        server.close(() => resolve())
      }),
  }
}

/** An address on loopback where nothing listens. */
export async function closedAddress() {
  const server = createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return `http://127.0.0.1:${port}`
}
