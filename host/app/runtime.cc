/*
 * Runs tasks on a fixed set of detached worker threads that pull from one shared queue. spawn
 * appends a task and wakes one worker; destruction sets stopping, discards pending tasks and wakes
 * all workers.
 */
#include "host/app/runtime.hh"

#include <algorithm>

namespace host {

Runtime::Runtime(unsigned threads) {
  // 0 picks at least 4 threads, for example 4 on a 2-core machine.
  if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency());
  size_ = threads;
  // Each worker holds its own shared_ptr to the queue, which keeps the queue alive after the
  // Runtime is gone.
  for (unsigned i = 0; i < threads; ++i) std::thread(work, queue_).detach();
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    // Tasks not yet started are dropped; one still running (a game in progress) is not awaited.
    queue_->tasks.clear();
  }
  queue_->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
}

void Runtime::work(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->stopping) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
  }
}

}  // namespace host
