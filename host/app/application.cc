/*
 * Routes the pages' invocations. Identifiers of the form plugin:service|command pass the
 * permission check and then go to the service registered under that name. Any other identifier
 * reaches the launcher's own handler, and only from pages the host served. The application owns
 * the services and runs their setup, exit hooks and page scripts in registration order. Channel
 * messages, events and exit requests are posted to the main thread and reach the sink there.
 */
#include "host/app/application.hh"

#include "host/app/json_text.hh"
#include "host/app/log.hh"
#include "host/platform/folders.hh"

namespace host {

// For example, "plugin:fs|read_file" gives fs and read_file, "plugin:fs" gives fs and an empty
// command, and "plugin:a|b|c" gives a and "b|c". Without the prefix it returns false and leaves
// both outputs untouched.
bool split_service_identifier(const std::string& identifier, std::string& service, std::string& command) {
  static const std::string prefix = "plugin:";
  if (!identifier.starts_with(prefix)) return false;
  auto bar = identifier.find('|', prefix.size());
  if (bar == std::string::npos) {
    service = identifier.substr(prefix.size());
    command.clear();
  } else {
    service = identifier.substr(prefix.size(), bar - prefix.size());
    command = identifier.substr(bar + 1);
  }
  return true;
}

Application::Application(Context context, std::vector<std::unique_ptr<Service>> services, StateRegistry state,
                         InvokeHandler handler)
    : context_(std::move(context)),
      services_(std::move(services)),
      state_(std::move(state)),
      handler_(std::move(handler)) {
  // emplace keeps the first service of a given name. The map holds pointers into services_, which
  // owns the services.
  for (auto& service : services_) by_name_.emplace(service->name(), service.get());
}

Application::~Application() = default;

void Application::setup_services() {
  for (auto& service : services_) service->setup(*this);
}

void Application::exit_services() {
  for (auto& service : services_) service->on_exit(*this);
}

std::string Application::page_scripts() const {
  std::string scripts;
  for (const auto& service : services_) {
    auto script = service->page_script();
    // Each script runs in its own function scope. The leading ";" keeps a previous script that
    // lacks a final semicolon from joining onto it.
    if (!script.empty()) scripts += "\n;(() => {\n" + script + "\n})();\n";
  }
  return scripts;
}

void Application::handle_invoke(Invoke call, const CallOrigin& origin) {
  std::string service_name, command;
  if (split_service_identifier(call.command, service_name, command)) {
    // The permission check comes before the service lookup, so an ungranted identifier gets the
    // refusal whether or not its service exists.
    PermissionDecision decision = check_permission(context_.permissions, call.command, origin, service_name);
    if (!decision.allowed) {
      call.responder.reject(decision.refusal);
      return;
    }
    auto it = by_name_.find(service_name);
    if (it == by_name_.end()) {
      call.responder.reject("Command " + call.command + " is not supported by this host");
      return;
    }
    // handle() returns false for a command it does not know. The rejection is sent only if nothing
    // has answered yet, so a call is never answered twice.
    if (!it->second->handle(command, call, decision.scope, *this) && !call.responder.answered())
      call.responder.reject("Command " + call.command + " not found");
    return;
  }
  // Only pages that the host served itself may reach the launcher's own commands.
  if (!origin.local) {
    call.responder.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  // A missing handler or one that returns false both produce "not found".
  if (!handler_ || !handler_(call, *this)) call.responder.reject("Command " + call.command + " not found");
}

host::Result<std::filesystem::path> Application::locate_directory(BaseDirectory directory) const {
  switch (directory) {
    case BaseDirectory::AppData: {
      auto base = host::platform::user_data_dir();
      if (!base) return host::fail(base.error());
      // The application data folder is the platform's user data folder joined with the identifier.
      return *base / context_.identifier;
    }
    case BaseDirectory::Temp: return host::platform::temp_dir();
  }
  // Reached only for a value outside the enumerators.
  return host::fail("unknown path");
}

// A second window with the same label replaces the first in the map.
void Application::add_window(Window* window) { windows_[window->label()] = window; }

Window* Application::window(const std::string& label) {
  // Whatever a service asks of the window is a call into the engine, which only its loop may make.
  check_main_thread("a window call");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void Application::post_to_main(std::function<void()> fn) {
  // Always posted, never run inline: a delivery must not overtake one posted before it.
  if (main_thread_ != nullptr) main_thread_->post(std::move(fn));
  // An application with no backend (under test) has no loop to hop to.
  else fn();
}

Channel Application::channel(std::uint64_t id) {
  return Channel(id, [this](std::uint64_t channel_id, std::uint64_t index, std::string json) {
    // The JSON text is moved into the posted task. sink_ is checked when the task runs, so
    // deliveries made before a sink exists are dropped.
    post_to_main([this, channel_id, index, json = std::move(json)] {
      if (sink_) sink_->deliver_channel(channel_id, index, json);
    });
  });
}

void Application::emit(const std::string& event, const nlohmann::json& payload) {
  // Log records carry whatever bytes their source had (archive entry names): never throw on them.
  post_to_main([this, event, json = host::json_text(payload)] {
    if (sink_) sink_->deliver_event(event, json);
  });
}

void Application::exit(int code) {
  post_to_main([this, code] {
    if (sink_) sink_->quit(code);
  });
}

}  // namespace host
