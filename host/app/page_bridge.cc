/*
 * Turns what a page sends into application calls and carries the answers back. Script messages and
 * ipc-scheme requests are each read into a PageCall by free functions that hold no state. These
 * functions decide whether the caller is the window's own page, from the view's address plus the
 * key or the Origin header, and set a refusal when the call cannot run. PageBridge adds the
 * per-window key and label, passes calls that were not refused to Application::handle_invoke with
 * a CallOrigin, and wraps each reply so that it reaches the backend through MainThread::run.
 */
#include "host/app/page_bridge.hh"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/app/application.hh"
#include "host/app/json_text.hh"
#include "host/app/log.hh"
#include "host/assets/asset_table.hh"
#include "host/base/ascii.hh"
#include "host/platform/random.hh"

namespace host {

namespace {

// This is the same text check_permission gives, so a call refused for its origin reads like one
// the permission set refused.
std::string refused_by_acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// 128 bits from the system's source, as 32 hex digits.
std::string draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  // Without a key no call of the page could be told from a forged one: the window cannot open.
  if (auto drawn = host::platform::fill_random(bytes); !drawn)
    throw std::runtime_error("cannot draw the page bridge's key: " + drawn.error());
  // Each byte becomes two digits, high nibble first: 0x3f gives "3f".
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t byte : bytes) {
    key += hex[byte >> 4];
    key += hex[byte & 0x0f];
  }
  return key;
}

// A failed call becomes 400 with its error as plain text; `local` decides whether the page origin
// is allowed to read the answer.
SchemeReply reply_of(bool ok, std::string body, bool local) {
  return {ok ? 200 : 400, ok ? "OK" : "Bad Request", ok ? "application/json" : "text/plain; charset=utf-8",
          std::move(body), local};
}

}  // namespace

std::string request_path_of_uri(const std::string& uri) {
  auto scheme_end = uri.find("://");
  std::size_t start = scheme_end == std::string::npos ? 0 : uri.find('/', scheme_end + 3);
  if (start == std::string::npos) return "/";
  auto end = uri.find_first_of("?#", start);
  return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool is_own_page_address(std::string_view uri) { return uri.starts_with(std::string(kPageOrigin) + "/"); }

// The one origin check of the bridge: every call, whatever carried it, is the page's own only when
// the main view sent it while showing the local origin. Each transport adds its own proof that
// the sender is that page's top frame (the Origin header, the key).
bool sent_by_own_page(bool from_main_view, const char* view_uri) {
  return from_main_view && view_uri != nullptr && is_own_page_address(view_uri);
}

bool scheme_request_is_local(const char* origin_header, bool from_main_view, const char* view_uri) {
  // The header must equal the origin exactly; a missing header is never local.
  return origin_header != nullptr && std::strcmp(origin_header, kPageOrigin) == 0 &&
         sent_by_own_page(from_main_view, view_uri);
}

PageCall read_script_message(std::string_view text, const std::string& invoke_key, bool from_own_page) {
  PageCall call;
  auto parsed = host::parse_bounded_json(text);
  if (!parsed) {
    // A message that does not parse is refused and stays non-local.
    call.refusal = "the call message is refused: " + parsed.error();
    return call;
  }
  const Json& envelope = *parsed;
  const bool is_object = envelope.is_object();
  // A non-object envelope yields null for every member, so it falls through to a refusal.
  auto member = [&](const char* name) -> const Json* {
    if (!is_object) return nullptr;
    auto it = envelope.find(name);
    return it == envelope.end() ? nullptr : &*it;
  };
  const Json* cmd = member("cmd");
  const Json* key = member("key");
  const Json* args = member("args");
  InvokeRequest& request = call.request;
  if (cmd != nullptr && cmd->is_string()) request.command = cmd->get<std::string>();
  if (args != nullptr) request.args = *args;
  // Both conditions are needed: the right key from a foreign page, or a missing key from the own
  // page, leaves the call non-local.
  call.local = from_own_page && key != nullptr && key->is_string() && key->get_ref<const std::string&>() == invoke_key;
  // Origin is checked before shape, so a non-local caller gets the ACL text even when the command
  // is empty.
  if (!call.local) {
    call.refusal = refused_by_acl(request.command);
  } else if (request.command.empty() || !request.args.is_object()) {
    call.refusal = "the call is not a command with an object of arguments";
  }
  return call;
}

PageCall read_scheme_request(std::string command, const std::map<std::string, std::string>& headers, std::string body,
                             bool local) {
  PageCall call;
  InvokeRequest& request = call.request;
  request.command = std::move(command);
  call.local = local;
  // WebKit sends no preflight to custom schemes, so this refusal is the only guard before a command runs.
  if (!local) {
    call.refusal = refused_by_acl(request.command);
    return call;
  }
  auto type = headers.find("content-type");
  // The match is by prefix, so "application/json; charset=utf-8" also parses.
  if (type != headers.end() && type->second.starts_with("application/json")) {
    auto parsed = host::parse_bounded_json(body);
    if (!parsed) {
      call.refusal = "the arguments of " + request.command + " are refused: " + parsed.error();
      return call;
    }
    request.args = std::move(*parsed);
  } else {
    // Any other content type, or none, passes the body through unparsed.
    request.is_raw = true;
    request.raw_body = std::move(body);
  }
  request.headers = headers;
  return call;
}

std::string script_reply_envelope(bool ok, const std::string& body) {
  // The body is already JSON text and is embedded unquoted; an error is quoted as a JSON string.
  if (ok) return "{\"ok\":true,\"value\":" + host::valid_utf8(body) + "}";
  return "{\"ok\":false,\"error\":" + host::json_text(body) + "}";
}

std::string scheme_reply_body(const std::string& body) { return host::valid_utf8(body); }

std::string channel_delivery_script(std::uint64_t id, std::uint64_t index, const std::string& json) {
  // The && guard makes the script do nothing when the page has no bridge object.
  return "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__channel(" + std::to_string(id) + "," +
         std::to_string(index) + "," + host::valid_utf8(json) + ")";
}

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__event(" + host::json_text(event) + "," +
         host::valid_utf8(payload_json) + ")";
}

NavigationVerdict decide_navigation(std::string_view uri, bool user_gesture) {
  // A page of the local origin is followed whether or not the user started the navigation.
  if (is_own_page_address(uri)) return NavigationVerdict::Follow;
  // Only what the user chose leaves for the desktop's browser; a script cannot open windows there.
  if (user_gesture && (uri.starts_with("http://") || uri.starts_with("https://")))
    return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

// If drawing the key throws, the constructor fails, so a bridge never exists without its key.
PageBridge::PageBridge(Application& app, MainThread& main_thread, std::string window_label)
    : app_(app), main_thread_(main_thread), window_label_(std::move(window_label)), invoke_key_(draw_invoke_key()) {}

void PageBridge::call_from_script_message(std::string_view text, const char* view_uri, ScriptReply reply) {
  // Script messages reach only the main view's content manager.
  PageCall page_call = read_script_message(text, invoke_key_, sent_by_own_page(true, view_uri));
  run(std::move(page_call),
      Responder([&main_thread = main_thread_, reply = std::move(reply)](bool ok, const std::string& body) {
        // The envelope is built where the responder fires, then handed to the main thread, or run
        // at once when already there.
        main_thread.run([reply, envelope = script_reply_envelope(ok, body)] { reply(envelope); });
      }));
}

void PageBridge::call_from_scheme_request(SchemeRequest request, SchemeReplySink reply) {
  // This is computed before the OPTIONS branch so that a preflight also grants the page origin
  // only to the window's own page.
  const bool local =
      scheme_request_is_local(request.origin_header ? request.origin_header->c_str() : nullptr, request.from_main_view,
                              request.view_uri ? request.view_uri->c_str() : nullptr);
  if (request.method == "OPTIONS") {
    reply({200, "OK", "text/plain", "", local});
    return;
  }
  std::map<std::string, std::string> headers;
  // Names are lower-cased so that lookups are case-blind; values are moved out of the request.
  for (auto& [name, value] : request.headers) headers[ascii_lower(name)] = std::move(value);
  std::string path = request_path_of_uri(request.uri);
  // The leading "/" is dropped before decoding: "/plugin%3Ashell%7Copen" becomes
  // "plugin:shell|open", and "/" gives an empty command.
  PageCall page_call = read_scheme_request(percent_decode_lossy(path.size() > 1 ? path.substr(1) : std::string()),
                                           headers, std::move(request.body), local);
  run(std::move(page_call),
      Responder([&main_thread = main_thread_, reply = std::move(reply), local](bool ok, const std::string& body) {
        // `local` is captured again so that the answer carries the same origin grant as the
        // request.
        main_thread.run([reply, answer = reply_of(ok, scheme_reply_body(body), local)] { reply(answer); });
      }));
}

void PageBridge::open_outside(const std::string& uri) {
  // The same road as a page's own call of the open service, its scope check included.
  Invoke call;
  call.command = "plugin:shell|open";
  call.args = {{"path", uri}};
  call.responder = Responder([uri](bool ok, const std::string& error) {
    if (!ok) log_warn("host", "could not open " + uri + ": " + error);
  });
  // A local origin sends the link through the same permission check as the page's own call.
  app_.handle_invoke(std::move(call), origin(true));
}

void PageBridge::run(PageCall page_call, Responder responder) {
  // A refused call is answered here and never reaches the application.
  if (page_call.refusal) {
    responder.reject(*page_call.refusal);
    return;
  }
  app_.handle_invoke(Invoke{std::move(page_call.request), std::move(responder)}, origin(page_call.local));
}

CallOrigin PageBridge::origin(bool local) const {
  CallOrigin origin;
  origin.local = local;
  origin.window_label = window_label_;
  // One view per window: the web-view label repeats the window label.
  origin.webview_label = window_label_;
  return origin;
}

}  // namespace host
