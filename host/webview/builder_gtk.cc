// Builder on GTK and WebKitGTK: the host's core services join the registered ones, the
// window is made from the context and the GTK main loop runs until it closes.
#include <gtk/gtk.h>

#include "host/app/application.hh"
#include "host/app/builder.hh"
#include "host/app/log.hh"
#include "host/services/core_services.hh"
#include "host/webview/gtk_webkit_window.hh"
#include "host/webview/main_thread_glib.hh"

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

tilvex::Result<int> Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return tilvex::fail("failed to initialise GTK: no display could be opened");
  if (context.windows.empty()) return tilvex::fail("the application context defines no window");

  for (auto& core : make_core_services()) services_.push_back(std::move(core));
#ifdef TILVEX_ALLOW_AUTOMATION
  constexpr bool automation = true;
#else
  constexpr bool automation = false;
#endif

  // These live until the process ends: task threads may still be waiting (a game in progress)
  // when the window closes, and must never find them destroyed.
  auto* app = new Application(std::move(context), std::move(services_), std::move(state_), std::move(handler_));
  auto* main_thread = new GlibMainThread();
  auto* window = new GtkWebkitWindow(*app, *main_thread, app->context().windows.front(), automation);
  app->set_main_thread(main_thread);
  app->set_page_sink(window);
  app->add_window(window);
  set_webview_log_sink([app](LogLevel level, const std::string& line) {
    app->emit("log://log", {{"level", static_cast<int>(level) + 1}, {"message", line}});
  });
  app->setup_services();
  window->show_and_load();
  gtk_main();
  set_webview_log_sink({});
  app->exit_services();
  return window->exit_code();
}

}  // namespace host
