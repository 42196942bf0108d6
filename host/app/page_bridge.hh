#pragma once
// The page bridge protocol, apart from any web engine: how a call message or a scheme request
// becomes a call, which page may call at all, the text of each reply, the delivery scripts of
// channel messages and events, and where the page may navigate. A backend reads the facts off
// its engine's requests and messages and carries the replies back; it judges nothing itself.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/invoke.hh"
#include "host/app/main_thread.hh"
#include "host/app/permissions.hh"

namespace host {

inline constexpr const char* kPageScheme = "tilvex";
inline constexpr const char* kIpcScheme = "tilvex-ipc";
inline constexpr const char* kPageOrigin = "tilvex://localhost";

// True for an address of the local origin, the only pages the host serves itself.
bool is_own_page_address(std::string_view uri);

// The request's path as it was sent (still percent-encoded), without query and fragment.
std::string request_path_of_uri(const std::string& uri);

// True when the main view sent a call while it shows a page of the local origin.
bool sent_by_own_page(bool from_main_view, const char* view_uri);

// A scheme request is the page's own when its Origin header is the local origin and it comes
// from the main view while that view shows a page of the local origin.
bool scheme_request_is_local(const char* origin_header, bool from_main_view, const char* view_uri);

// A call read from the page: what to run, or the refusal to answer it with.
struct PageCall {
  InvokeRequest request;
  bool local = false;                  // the caller may call at all
  std::optional<std::string> refusal;  // set: answer with this and run nothing
};

// A script message {key, cmd, args}: `from_own_page` says whether the view shows the local
// origin, `invoke_key` is the key only the bridge of that page knows.
PageCall read_script_message(std::string_view text, const std::string& invoke_key, bool from_own_page);

// A scheme request to the ipc scheme, its command taken from the path: a JSON content type
// makes the body the arguments, anything else is sent on as raw bytes.
PageCall read_scheme_request(std::string command, const std::map<std::string, std::string>& headers, std::string body,
                             bool local);

// The value a script message resolves with: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string script_reply_envelope(bool ok, const std::string& body);

// The body of a scheme reply: the JSON text, or the error as plain text; always valid UTF-8.
std::string scheme_reply_body(const std::string& body);

// Scripts that hand a channel message or an event to the page's bridge.
std::string channel_delivery_script(std::uint64_t id, std::uint64_t index, const std::string& json);
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

// What the main view does with a navigation it is about to make.
enum class NavigationVerdict {
  Follow,       // a page of the local origin
  OpenOutside,  // a web link the user followed: the open service hands it to the desktop
  Refuse,       // anything else: the view stays where it is
};
NavigationVerdict decide_navigation(std::string_view uri, bool user_gesture);

class Application;

// A request to the ipc scheme as the engine reports it.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::optional<std::string> origin_header;
  bool from_main_view = false;                 // sent by the view this bridge serves
  std::optional<std::string> view_uri;         // what the sending view shows
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
};

// What a backend answers a scheme request with.
struct SchemeReply {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::string body;
  bool allow_page_origin = false;  // send Access-Control-Allow-Origin: the local origin
};

// The bridge of one window: turns what its page sends into calls of the application and hands
// the replies back to the backend on the main thread.
class PageBridge {
 public:
  using ScriptReply = std::function<void(const std::string& envelope)>;
  using SchemeReplySink = std::function<void(const SchemeReply& reply)>;

  // Draws the key that only the bridge script of this window's page is given; throws when the
  // system has no random bytes to give.
  PageBridge(Application& app, MainThread& main_thread, std::string window_label);

  const std::string& invoke_key() const { return invoke_key_; }

  // A script message from the view while it shows `view_uri` (null: nothing yet).
  void call_from_script_message(std::string_view text, const char* view_uri, ScriptReply reply);
  // A request to the ipc scheme, its CORS preflight included.
  void call_from_scheme_request(SchemeRequest request, SchemeReplySink reply);
  // A web link the user followed, handed to the open service as the page's own call would be.
  void open_outside(const std::string& uri);

 private:
  void run(PageCall page_call, Responder responder);
  CallOrigin origin(bool local) const;

  Application& app_;
  MainThread& main_thread_;
  std::string window_label_;
  std::string invoke_key_;
};

}  // namespace host
