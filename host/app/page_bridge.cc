#include "host/app/page_bridge.hh"

#include <cstring>

#include "host/app/json_text.hh"

namespace host {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string refused_by_acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

}  // namespace

bool is_own_page_address(std::string_view uri) { return starts_with(uri, std::string(kPageOrigin) + "/"); }

bool scheme_request_is_local(const char* origin_header, bool from_main_view, const char* view_uri) {
  return origin_header != nullptr && std::strcmp(origin_header, kPageOrigin) == 0 && from_main_view &&
         view_uri != nullptr && is_own_page_address(view_uri);
}

PageCall read_script_message(std::string_view text, const std::string& invoke_key, bool from_own_page) {
  PageCall call;
  auto parsed = tilvex::parse_bounded_json(text);
  if (!parsed) {
    call.refusal = "the call message is refused: " + parsed.error();
    return call;
  }
  const Json& envelope = *parsed;
  const bool is_object = envelope.is_object();
  auto member = [&](const char* name) -> const Json* {
    if (!is_object) return nullptr;
    auto it = envelope.find(name);
    return it == envelope.end() ? nullptr : &*it;
  };
  const Json* cmd = member("cmd");
  const Json* key = member("key");
  const Json* args = member("args");
  if (cmd != nullptr && cmd->is_string()) call.command = cmd->get<std::string>();
  if (args != nullptr) call.args = *args;
  call.local = from_own_page && key != nullptr && key->is_string() && key->get_ref<const std::string&>() == invoke_key;
  if (!call.local) {
    call.refusal = refused_by_acl(call.command);
  } else if (call.command.empty() || !call.args.is_object()) {
    call.refusal = "the call is not a command with an object of arguments";
  }
  return call;
}

PageCall read_scheme_request(std::string command, const std::map<std::string, std::string>& headers, std::string body,
                             bool local) {
  PageCall call;
  call.command = std::move(command);
  call.local = local;
  // WebKit sends no preflight to custom schemes, so this refusal is the only guard before a command runs.
  if (!local) {
    call.refusal = refused_by_acl(call.command);
    return call;
  }
  auto type = headers.find("content-type");
  if (type != headers.end() && type->second.rfind("application/json", 0) == 0) {
    auto parsed = tilvex::parse_bounded_json(body);
    if (!parsed) {
      call.refusal = "the arguments of " + call.command + " are refused: " + parsed.error();
      return call;
    }
    call.args = std::move(*parsed);
  } else {
    call.is_raw = true;
    call.raw_body = std::move(body);
  }
  return call;
}

std::string script_reply_envelope(bool ok, const std::string& body) {
  if (ok) return "{\"ok\":true,\"value\":" + tilvex::valid_utf8(body) + "}";
  return "{\"ok\":false,\"error\":" + tilvex::json_text(body) + "}";
}

std::string scheme_reply_body(const std::string& body) { return tilvex::valid_utf8(body); }

std::string channel_delivery_script(std::uint64_t id, std::uint64_t index, const std::string& json) {
  return "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__channel(" + std::to_string(id) + "," +
         std::to_string(index) + "," + tilvex::valid_utf8(json) + ")";
}

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__event(" + tilvex::json_text(event) + "," +
         tilvex::valid_utf8(payload_json) + ")";
}

NavigationVerdict decide_navigation(std::string_view uri, bool user_gesture) {
  if (is_own_page_address(uri)) return NavigationVerdict::Follow;
  // Only what the user chose leaves for the desktop's browser; a script cannot open windows there.
  if (user_gesture && (starts_with(uri, "http://") || starts_with(uri, "https://"))) return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

}  // namespace host
