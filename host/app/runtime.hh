#pragma once
// The worker pool on which task commands and the services' own work run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: max(4, hardware concurrency)
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Detached: nothing waits for the task.
  void spawn(std::function<void()> task);
  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Runs a function on the main thread (the thread of the event loop), in order of posting.
void post_to_main(std::function<void()> fn);
bool on_main_thread();

}  // namespace host
