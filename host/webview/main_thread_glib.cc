#include "host/webview/main_thread_glib.hh"

#include <memory>

namespace host {

namespace {
gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}
}  // namespace

GlibMainThread::GlibMainThread() : thread_(g_thread_self()) {}

void GlibMainThread::post(std::function<void()> fn) {
  // One default-context idle source per call keeps the posting order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

bool GlibMainThread::is_current() const { return g_thread_self() == thread_; }

}  // namespace host
