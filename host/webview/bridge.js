// The page side of the host bridge, run at document start in every page of the local origin.
(() => {
  if (location.protocol !== '@PAGE_SCHEME@:' || window.__TILVEX_HOST__) return
  const ipcBase = '@IPC_SCHEME@://localhost/'
  const label = '@WINDOW_LABEL@'
  const invokeKey = '@INVOKE_KEY@'
  const messages = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tilvexInvoke

  const channels = new Map()
  let nextChannelId = 1

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++
      this.onmessage = onmessage || (() => {})
      this._next = 0
      this._pending = new Map()
      channels.set(this.id, this)
    }
    _receive(index, message) {
      // Deliver strictly in the order the host numbered the messages.
      this._pending.set(index, message)
      while (this._pending.has(this._next)) {
        const next = this._pending.get(this._next)
        this._pending.delete(this._next)
        this._next += 1
        try { this.onmessage(next) } catch (error) { console.error(error) }
      }
    }
    toJSON() { return `__CHANNEL__:${this.id}` }
  }

  const listeners = new Map()

  function invoke(cmd, args = {}, options = {}) {
    const headers = Object.assign({}, options && options.headers)
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args)
    if (messages && !raw && Object.keys(headers).length === 0) {
      const message = JSON.stringify({ key: invokeKey, cmd, args: args === undefined ? {} : args })
      return messages.postMessage(message).then((reply) => {
        if (reply.ok) return reply.value
        throw reply.error
      })
    }
    let body
    if (raw) {
      body = args
      headers['Content-Type'] = 'application/octet-stream'
    } else {
      body = JSON.stringify(args === undefined ? {} : args)
      headers['Content-Type'] = 'application/json'
    }
    return fetch(ipcBase + encodeURIComponent(cmd), { method: 'POST', body, headers }).then(
      async (response) => {
        const text = await response.text()
        if (response.ok) return text === '' ? null : JSON.parse(text)
        throw text
      },
      (error) => { throw String(error && error.message ? error.message : error) },
    )
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set())
    listeners.get(event).add(handler)
    return () => listeners.get(event) && listeners.get(event).delete(handler)
  }

  const host = {
    label,
    invoke,
    Channel,
    listen,
    __channel(id, index, message) {
      const channel = channels.get(id)
      if (channel) channel._receive(index, message)
    },
    __event(event, payload) {
      for (const handler of listeners.get(event) || []) {
        try { handler(payload) } catch (error) { console.error(error) }
      }
    },
  }
  Object.defineProperty(window, '__TILVEX_HOST__', { value: Object.freeze(host), writable: false, configurable: false })
})();
