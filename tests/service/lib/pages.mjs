// The analytics tracker script and the registration page of the stand-in.

// Shaped like Umami's tracker: a deferred script tag with data-website-id defines the global
// `umami`; `track(name, data)` sends an event, `identify(data)` the visitor's data, and a page
// view is sent when the script runs. Everything goes to POST /api/send of the same server. The
// body is sent as text/plain so that no CORS preflight is needed.
export const TRACKER_SCRIPT = `(function () {
  'use strict';
  var script = document.currentScript;
  var website = script ? script.getAttribute('data-website-id') : null;
  var endpoint = new URL('/api/send', script ? script.src : location.href).href;
  var visitor = null;
  function send(type, payload) {
    var body = {
      type: type,
      payload: Object.assign(
        {
          website: website,
          hostname: location.hostname,
          url: location.href,
          title: document.title,
          language: navigator.language,
          screen: window.screen ? screen.width + 'x' + screen.height : '',
          id: visitor,
        },
        payload
      ),
    };
    return fetch(endpoint, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify(body),
    }).then(function () {}, function () {});
  }
  window.umami = {
    track: function (name, data) {
      if (name === undefined) return send('event', {});
      if (typeof name === 'object') return send('event', name);
      return send('event', { name: String(name), data: data === undefined ? null : data });
    },
    identify: function (idOrData, data) {
      if (typeof idOrData === 'string') {
        visitor = idOrData;
        return send('identify', { id: idOrData, data: data === undefined ? null : data });
      }
      return send('identify', { data: idOrData === undefined ? null : idOrData });
    },
  };
  send('event', {});
})();
`;

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function registrationPage({ message = '', error = '', values = {} } = {}) {
  const v = (k) => escapeHtml(values[k] ?? '');
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Create a Tilvex account</title>
<style>
  body { font-family: sans-serif; background: #f6f6f6; display: flex; justify-content: center; padding-top: 4rem; }
  form { background: #fff; padding: 2rem; border-radius: 8px; display: flex; flex-direction: column; gap: 1rem; width: 20rem; }
  .error { color: #e42222; } .message { color: #3d9209; }
</style>
</head>
<body>
<form method="post" action="/register">
  <h1>Create a Tilvex account</h1>
  ${error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : ''}
  ${message ? `<p class="message" id="message">${escapeHtml(message)}</p>` : ''}
  <label>User name <input name="username" required value="${v('username')}"></label>
  <label>E-mail <input name="email" type="email" required value="${v('email')}"></label>
  <label>Password <input name="password" type="password" required></label>
  <button type="submit">Create account</button>
</form>
</body>
</html>
`;
}
