#include "host/app/main_thread.hh"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace host {

namespace {
// The default id is no thread: nothing recorded yet.
std::atomic<std::thread::id> main_thread_id;
}  // namespace

void record_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

void check_main_thread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  const std::thread::id recorded = main_thread_id.load();
  if (recorded == std::thread::id() || recorded == std::this_thread::get_id()) return;
  std::fprintf(stderr, "%s ran off the main thread\n", what);
  std::abort();
#endif
}

}  // namespace host
