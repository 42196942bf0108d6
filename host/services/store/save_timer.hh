#pragma once
// When the automatic writes of the settings stores fall due. The service asks for one due time
// per store; asking again moves it. The real timer runs its own thread on the steady clock; a
// test gives a timer whose clock it moves by hand.
#include <chrono>
#include <functional>
#include <memory>

namespace host {

class SaveTimer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SaveTimer() = default;

  virtual Clock::time_point now() const = 0;
  // Calls `due` once `now()` has reached `at`, unless `key` is scheduled again or cancelled
  // first. `due` runs later on the timer's side (its thread, or whoever moves a hand clock),
  // never inside `schedule`.
  virtual void schedule(const void* key, Clock::time_point at, std::function<void()> due) = 0;
  virtual void cancel(const void* key) = 0;
  // Drops every pending call and waits for one that is running.
  virtual void stop() = 0;
};

std::unique_ptr<SaveTimer> make_steady_save_timer();

}  // namespace host
