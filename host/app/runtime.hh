#pragma once
// The worker pool on which task commands and the services' own work run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
  unsigned size() const { return size_; }

 private:
  // Shared with the workers, which are detached and may outlive the runtime.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  unsigned size_ = 0;
};

}  // namespace host
