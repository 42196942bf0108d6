#pragma once
// The main thread as GLib's default main context sees it: the loop GTK runs.
#include <glib.h>

#include "host/app/main_thread.hh"

namespace host {

class GlibMainThread : public MainThread {
 public:
  GlibMainThread();  // on the thread that runs the loop
  void post(std::function<void()> fn) override;
  bool is_current() const override;

 private:
  GThread* thread_;
};

}  // namespace host
