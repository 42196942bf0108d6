// The two custom schemes: the local origin served from the asset table, and the ipc scheme that
// carries calls with raw bodies. The page bridge judges each request; this only reads and answers.
#include <libsoup/soup.h>

#include "host/app/log.hh"
#include "host/assets/asset_table.hh"
#include "host/webview/gtk_webkit_window.hh"

namespace host {

namespace {

// Turns a SchemeReply into a full response. The body goes into a memory stream of known length,
// the status and reason come from the reply, and the content type is set both on the response and
// as a header.
void finish_with(WebKitURISchemeRequest* request, const SchemeReply& reply) {
  g_autoptr(GBytes) bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, reply.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  // fetch() does not see the content type given above; it reads the header. The response
  // takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  // Only replies that ask for it carry this header naming kPageOrigin; asset replies leave it out.
  if (reply.allow_page_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads the whole request body in 64 KiB chunks, and a request without a body gives an empty
// string. A read returns 0 at the end and -1 on error; either one ends the loop, so the body is
// whatever was read until then.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize count = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (count <= 0) break;
    body.append(buffer, static_cast<std::size_t>(count));
  }
  return body;
}

}  // namespace

void GtkWebkitWindow::register_schemes() {
  // Both schemes reach this window through the static trampolines below, with this window as their
  // user data.
  webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), kIpcScheme, on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    // Both schemes are marked secure and CORS-enabled in this context, so requests between them go
    // through the CORS check rather than being refused outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

void GtkWebkitWindow::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_page(request);
}

void GtkWebkitWindow::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_ipc(request);
}

void GtkWebkitWindow::serve_page(WebKitURISchemeRequest* request) {
  // The asset table may be absent, and then every path fails as not found.
  const AssetTable* assets = app_.context().assets;
  std::string path = request_path_of_uri(webkit_uri_scheme_request_get_uri(request));
  std::optional<ServedAsset> served;
  if (assets != nullptr) served = serve_asset(*assets, path, [](const std::string& line) { log_debug("host", line); });
  if (!served) {
    // A path with no asset fails the load with G_IO_ERROR_NOT_FOUND; no 404 page is served.
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset answers this path");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // Assets answer 200, and the final false leaves out the Access-Control-Allow-Origin header.
  finish_with(request, {200, "OK", served->mime_type, std::move(served->bytes), false});
}

void GtkWebkitWindow::serve_ipc(WebKitURISchemeRequest* request) {
  // Gathers the facts the bridge needs to judge the call; whether it is answered, and how, is the
  // bridge's decision.
  SchemeRequest facts;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  facts.method = method != nullptr ? method : "";
  facts.uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) facts.origin_header = origin;
    // Headers are copied into a map keyed by name, so a header that is repeated keeps only its
    // last value.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          (*static_cast<std::map<std::string, std::string>*>(data))[name] = value;
        },
        &facts.headers);
  }
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  // Only requests from this window's own view count as from the main view; requests from any other
  // view, or with no view, do not.
  facts.from_main_view = caller == view_;
  if (const char* caller_uri = caller != nullptr ? webkit_web_view_get_uri(caller) : nullptr)
    facts.view_uri = caller_uri;
  // The whole body is read here, synchronously, before the call is handed on.
  facts.body = read_body(request);

  // Answered later, maybe after a task on a worker: the reply keeps the request alive.
  bridge_.call_from_scheme_request(
      std::move(facts), [held = shared_gobject(request)](const SchemeReply& reply) { finish_with(held.get(), reply); });
}

}  // namespace host
