/*
 * Runs a callable on a new POSIX thread with a chosen stack size and name, joining it before
 * returning.
 */
#include <pthread.h>

#include <cstring>

#include "host/platform/thread.hh"

namespace host::platform {

namespace {

// `data` points at the caller's `body`, which stays alive because `run_on_thread` waits for the
// thread to end.
void* thread_body(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, thread_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(thread, name.substr(0, 15).c_str());
  // Joining before returning is what keeps `body` valid for the whole run of the thread.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace host::platform
