/*
 * Turns the collected services, state and handler into one Application and drives a backend
 * through it in a fixed order. The window is made first; then the main thread, page sink and
 * window are wired into the application and web view log lines are routed to the page as events.
 * Services are then set up and the loop runs; afterwards logging is unhooked and services exit.
 * The builder's own members are moved out into the application.
 */
#include "host/app/builder.hh"

#include <exception>
#include <optional>

#include "host/app/application.hh"
#include "host/app/backend.hh"
#include "host/app/log.hh"

namespace host {

Builder::Builder() = default;

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

host::Result<int> Builder::run_on(Backend& backend, Context context,
                                  std::vector<std::unique_ptr<Service>> core_services) {
  // This is checked before anything is moved, so a refused context leaves the builder's services
  // in place.
  if (context.windows.empty()) return host::fail("the application context defines no window");
  record_main_thread();
  for (auto& core : core_services) services_.push_back(std::move(core));

  auto* app = new Application(std::move(context), std::move(services_), std::move(state_), std::move(handler_));
  // Only the first window of the context is made.
  const WindowConfig& config = app->context().windows.front();
  std::optional<BackendWindow> window;
  try {
    window.emplace(backend.make_window(*app, config));
  } catch (const std::exception& error) {
    // The window could not be made (no key for its page bridge): nothing can be shown.
    return host::fail(error.what());
  }
  app->set_main_thread(&backend.main_thread());
  app->set_page_sink(&window->pages);
  app->add_window(&window->window);
  set_webview_log_sink([app](LogLevel level, const std::string& line) {
    app->emit("log://log", {{"level", static_cast<int>(level) + 1}, {"message", line}});
  });
  app->setup_services();
  backend.run_event_loop();
  // The log sink is cleared once the loop ends and before services exit, so teardown no longer
  // emits log events through the application.
  set_webview_log_sink({});
  app->exit_services();
  return backend.exit_code();
}

}  // namespace host
