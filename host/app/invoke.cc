/*
 * Makes every answer to a call pass through one shared state whose sink fires at most once. The
 * first resolve or reject wins, and any later ones are ignored. When the last Responder holding
 * that state is destroyed or overwritten unanswered, it rejects the call itself.
 */
#include "host/app/invoke.hh"

#include <atomic>
#include <mutex>

#include "host/app/json_text.hh"

namespace host {

struct Responder::Shared {
  std::mutex mutex;
  Sink sink;
  bool answered = false;

  void answer(bool ok, std::string body) {
    Sink target;
    {
      std::lock_guard lock(mutex);
      // With an empty sink nothing is recorded, so answered() stays false.
      if (answered || !sink) return;
      answered = true;
      // The sink is moved out and called only after the lock is released, so it may reach this
      // responder again without deadlock.
      target = std::move(sink);
    }
    target(ok, std::move(body));
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The state being replaced is rejected first if this responder was its last holder.
    if (shared_ && shared_.use_count() == 1) shared_->answer(false, "the call was dropped without a reply");
    shared_ = std::move(other.shared_);
  }
  return *this;
}
Responder::~Responder() {
  if (shared_ && shared_.use_count() == 1) shared_->answer(false, "the call was dropped without a reply");
}

void Responder::resolve(const Json& value) { resolve_raw_json(host::json_text(value)); }
void Responder::resolve_raw_json(std::string json_text) {
  if (shared_) shared_->answer(true, std::move(json_text));
}
void Responder::reject(std::string message) {
  if (shared_) shared_->answer(false, std::move(message));
}
bool Responder::answered() const {
  // A moved-from responder reports that it has answered, since it can no longer answer.
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->answered;
}

}  // namespace host
