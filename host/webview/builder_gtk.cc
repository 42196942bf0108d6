// The builder's run on GTK and WebKitGTK: GTK starts, the host's core services join, and the
// engine-neutral run of host/app drives the window and the GTK main loop.
#include <gtk/gtk.h>

#include "host/app/backend.hh"
#include "host/app/builder.hh"
#include "host/services/core_services.hh"
#include "host/webview/gtk_webkit_window.hh"
#include "host/webview/main_thread_glib.hh"

namespace host {

namespace {

class GtkWebkitBackend final : public Backend {
 public:
  explicit GtkWebkitBackend(bool allow_automation) : allow_automation_(allow_automation) {}

  MainThread& main_thread() override { return main_thread_; }
  BackendWindow make_window(Application& app, const WindowConfig& config) override {
    window_ = new GtkWebkitWindow(app, main_thread_, config, allow_automation_);
    return {*window_, *window_};
  }
  void run_event_loop() override {
    window_->show_and_load();
    gtk_main();
  }
  int exit_code() const override { return window_->exit_code(); }

 private:
  bool allow_automation_;
  GlibMainThread main_thread_;
  GtkWebkitWindow* window_ = nullptr;  // never destroyed, like the application it serves
};

}  // namespace

host::Result<int> Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return host::fail("failed to initialise GTK: no display could be opened");
#ifdef TILVEX_ALLOW_AUTOMATION
  constexpr bool automation = true;
#else
  constexpr bool automation = false;
#endif
  // Never destroyed: task threads may still post to its main thread after the loop has ended.
  auto* backend = new GtkWebkitBackend(automation);
  return run_on(*backend, std::move(context), make_core_services());
}

}  // namespace host
