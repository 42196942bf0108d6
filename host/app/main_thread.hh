#pragma once
// The thread of the window's event loop. The web view backend owns that loop and implements
// this; the application and the page bridge only hand work over to it.
#include <functional>

namespace host {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `fn` on the main thread, in the order of posting; may be called from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_current() const = 0;

  // At once when already on the main thread, else posted.
  void run(std::function<void()> fn) {
    if (is_current()) fn();
    else post(std::move(fn));
  }
};

// The builder records the thread it runs the event loop on, once at start-up. Inline commands
// and window calls hold or touch what only that thread may: in a debug build the check below
// stops the process, naming `what`, when it runs on another. Until a thread is recorded (tests
// that build no application) every thread passes.
void record_main_thread();
void check_main_thread(const char* what);

}  // namespace host
