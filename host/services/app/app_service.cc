/*
 * Answers three commands from the application's context and the host build, replying through the
 * call's responder; any other command returns false and leaves the call unanswered here.
 */
#include "host/services/app/app_service.hh"

#include "host/app/app_handle.hh"

namespace host {
namespace {

class AppService : public Service {
 public:
  std::string name() const override { return "app"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    const auto& package = app.context().package;
    Json value;
    // An application whose package names nothing is called by its product name instead.
    if (command == "name") value = package.name.empty() ? app.context().product_name : package.name;
    else if (command == "version") value = package.version_text;
    else if (command == "host_version") value = TILVEX_HOST_VERSION;
    else return false;
    answer(call.responder, Reply(std::move(value)));
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_app_service() { return std::make_unique<AppService>(); }

}  // namespace host
