/*
 * Runs the stores' due writes on one thread that starts with the first `schedule`. `schedule` puts
 * or replaces one entry per key in a map and wakes the thread. The thread sleeps until the
 * earliest due time, takes every entry that has fallen due and calls them with the mutex released.
 * `stop` clears the map and joins the thread, so once it returns no call is running, and later
 * schedules are dropped.
 */
#include "host/services/store/save_timer.hh"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace host {

namespace {

class SteadySaveTimer final : public SaveTimer {
 public:
  ~SteadySaveTimer() override { stop(); }

  Clock::time_point now() const override { return Clock::now(); }

  void schedule(const void* key, Clock::time_point at, std::function<void()> due) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      pending_[key] = {at, std::move(due)};
      // Started under the mutex, so two first schedules cannot both start a thread.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  void cancel(const void* key) override {
    std::lock_guard lock(mutex_);
    pending_.erase(key);
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      pending_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto earliest = Clock::time_point::max();
      for (const auto& [key, entry] : pending_) earliest = std::min(earliest, entry.first);
      if (Clock::now() < earliest) {
        wake_.wait_until(lock, earliest);
        continue;
      }
      std::vector<std::function<void()>> due;
      auto now = Clock::now();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.first <= now) {
          due.push_back(std::move(it->second.second));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
      // The calls run unlocked, so a call may schedule or cancel again; a call taken here still
      // runs even if its key is cancelled meanwhile.
      lock.unlock();
      for (const auto& call : due) call();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<const void*, std::pair<Clock::time_point, std::function<void()>>> pending_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SaveTimer> make_steady_save_timer() { return std::make_unique<SteadySaveTimer>(); }

}  // namespace host
