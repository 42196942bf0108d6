#include "host/services/credential/credential_service.hh"

#include <deque>
#include <functional>
#include <mutex>

#include "host/app/app_handle.hh"
#include "host/app/reply.hh"
#include "host/platform/secrets.hh"

namespace host {
namespace {

// Runs jobs one after another on the runtime, in the order given: a token stored and then
// deleted by the page must end deleted, whatever thread picks each call up.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  void post(Runtime& runtime, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (running_) return;
      running_ = true;
    }
    runtime.spawn([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

class CredentialService : public Service {
 public:
  std::string name() const override { return "credential"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    host::platform::SecretEntry entry{app.context().identifier, "session-token"};
    if (entry.application.empty()) entry.application = app.context().product_name;

    if (command == "set_token") {
      auto token = string_arg(call, "token");
      if (!token) {
        // The refusal names the key and the type only, never the value the page sent.
        auto it = call.args.find("token");
        answer(call.responder, host::fail(it == call.args.end() || it->is_string()
                                              ? token.error()
                                              : invalid_args("token", call.command, "expected a string")));
        return true;
      }
      std::string label =
          (app.context().product_name.empty() ? entry.application : app.context().product_name) + " session token";
      run(app, call, [entry, label, token = std::move(*token)]() -> Reply {
        auto stored = host::platform::store_secret(entry, label, token);
        if (!stored) return host::fail("cannot store the session token: " + stored.error());
        return Json(nullptr);
      });
      return true;
    }
    if (command == "get_token") {
      run(app, call, [entry]() -> Reply {
        auto token = host::platform::read_secret(entry);
        if (!token) return host::fail("cannot read the session token: " + token.error());
        return token->has_value() ? Json(**token) : Json(nullptr);
      });
      return true;
    }
    if (command == "delete_token") {
      run(app, call, [entry]() -> Reply {
        auto deleted = host::platform::delete_secret(entry);
        if (!deleted) return host::fail("cannot delete the session token: " + deleted.error());
        return Json(nullptr);
      });
      return true;
    }
    return false;
  }

 private:
  // The keyring is reached over D-Bus and may take its time (or wait for an unlock prompt):
  // never on the main thread.
  void run(AppHandle& app, Invoke& call, std::function<Reply()> work) {
    queue_->post(app.runtime(), answering(std::move(call.responder), std::move(work)));
  }

  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>();
};

}  // namespace

std::unique_ptr<Service> make_credential_service() { return std::make_unique<CredentialService>(); }

}  // namespace host
