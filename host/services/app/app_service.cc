#include "host/services/app/app_service.hh"

#include "host/app/app_handle.hh"

namespace host {
namespace {

class AppService : public Service {
 public:
  std::string name() const override { return "app"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    const auto& package = app.context().package;
    if (command == "name") {
      call.responder.resolve(package.name.empty() ? app.context().product_name : package.name);
      return true;
    }
    if (command == "version") {
      call.responder.resolve(package.version_text);
      return true;
    }
    if (command == "host_version") {
      call.responder.resolve(TILVEX_HOST_VERSION);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Service> make_app_service() { return std::make_unique<AppService>(); }

}  // namespace host
