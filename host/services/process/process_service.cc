#include "host/services/process/process_service.hh"

#include <atomic>

#include "host/app/app_handle.hh"
#include "host/app/log.hh"
#include "host/platform/relaunch.hh"

namespace host {
namespace {

Relauncher current_program_relauncher() {
  Relauncher relauncher;
  relauncher.check = []() -> host::Result<void> {
    auto program = host::platform::current_program();
    if (!program) return host::fail(program.error());
    return {};
  };
  relauncher.start = []() -> host::Result<void> {
    auto child = host::platform::relaunch_current_program();
    if (!child) return host::fail(child.error());
    return {};
  };
  return relauncher;
}

class ProcessService : public Service {
 public:
  explicit ProcessService(Relauncher relauncher) : relauncher_(std::move(relauncher)) {
    if (!relauncher_.check || !relauncher_.start) relauncher_ = current_program_relauncher();
  }

  std::string name() const override { return "process"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command != "restart") return false;
    auto planned = plan_restart();
    answer(call.responder, planned);
    if (planned) app.exit(0);
    return true;
  }

  // The new process starts only after every service has ended, so it never reads files
  // (the settings store) that this one is still writing.
  void on_exit(AppHandle&) override {
    if (!restart_pending_.exchange(false)) return;
    auto started = relauncher_.start();
    if (!started) log_error("process", "failed to restart the application: " + started.error());
  }

 private:
  // The restart itself waits for the exit (on_exit); what can fail before is found here.
  host::Result<void> plan_restart() {
    auto possible = relauncher_.check();
    if (!possible) return host::fail("failed to restart the application: " + possible.error());
    restart_pending_ = true;
    return {};
  }

  Relauncher relauncher_;
  std::atomic<bool> restart_pending_{false};
};

}  // namespace

std::unique_ptr<Service> make_process_service(Relauncher relauncher) {
  return std::make_unique<ProcessService>(std::move(relauncher));
}

}  // namespace host
