#pragma once
// What a window system and web view bring to a running application. The web view backend
// implements it; the builder drives it in the same order whatever the engine.
#include "host/app/application.hh"
#include "host/app/context.hh"
#include "host/app/main_thread.hh"
#include "host/app/window.hh"

namespace host {

// The one native window of the application and the way its pages are reached.
struct BackendWindow {
  Window& window;
  PageSink& pages;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The thread of the backend's event loop: the one the builder runs on.
  virtual MainThread& main_thread() = 0;
  // Makes the window of `config`, not shown yet. It must outlive every task thread, which may
  // still be waiting when the window closes.
  virtual BackendWindow make_window(Application& app, const WindowConfig& config) = 0;
  // Shows the window, loads its page and runs the event loop until the window closes.
  virtual void run_event_loop() = 0;
  // The code the application asked to exit with, else 0.
  virtual int exit_code() const = 0;
};

}  // namespace host
