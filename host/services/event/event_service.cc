/*
 * Checks event names and answers the event service's commands. emit and emit_to check the name,
 * then hand the event and its optional payload to the application to deliver. emit_to first
 * replies null without delivering when its target is not of kind Any and names no open window.
 * listen and unlisten only check the name: listen replies with a number from a counter that all
 * calls on the service share, and unlisten replies null.
 */
#include "host/services/event/event_service.hh"

#include <atomic>

#include "host/app/app_handle.hh"

namespace host {

// Only ASCII letters, digits and the bytes "-", "/", ":" and "_" pass. Each byte is tested as
// unsigned, so every byte of a multibyte UTF-8 character fails. Example: "app:ready" passes, and
// "app ready" fails at the space.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

host::Result<std::string> event_arg(const Invoke& call) {
  auto name = string_arg(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name))
    return host::fail(invalid_args("event", call.command,
                                   "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

// A target is a label ("main"), or an object {kind, label}; kind "Any" reaches every page.
bool target_reaches_a_page(const Json& target, AppHandle& app) {
  if (target.is_string()) return app.window(target.get<std::string>()) != nullptr;
  if (!target.is_object()) return false;
  auto kind = target.find("kind");
  if (kind != target.end() && kind->is_string() && kind->get<std::string>() == "Any") return true;
  auto label = target.find("label");
  return label != target.end() && label->is_string() && app.window(label->get<std::string>()) != nullptr;
}

class EventService : public Service {
 public:
  std::string name() const override { return "event"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command == "emit" || command == "emit_to") answer(call.responder, emit(command, call, app));
    else if (command == "listen" || command == "unlisten") answer(call.responder, listen(command, call));
    else return false;
    return true;
  }

 private:
  static Reply emit(const std::string& command, const Invoke& call, AppHandle& app) {
    auto event = event_arg(call);
    if (!event) return host::fail(event.error());
    if (command == "emit_to") {
      auto target = required_arg(call, "target");
      if (!target) return host::fail(target.error());
      // Every page of this host lives in one of its windows; a target that names none reaches nobody.
      if (!target_reaches_a_page(**target, app)) return Json(nullptr);
    }
    app.emit(*event, optional_arg(call, "payload"));
    return Json(nullptr);
  }

  Reply listen(const std::string& command, const Invoke& call) {
    auto event = event_arg(call);
    if (!event) return host::fail(event.error());
    if (command == "unlisten") return Json(nullptr);
    // fetch_add returns the value before the increment, so the first listen replies 1 and the next
    // replies 2. Concurrent calls never get the same number.
    return Json(next_listener_.fetch_add(1));
  }

  std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace

std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }

}  // namespace host
