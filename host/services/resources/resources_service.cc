#include "host/services/resources/resources_service.hh"

#include "host/app/app_handle.hh"

namespace host {
namespace {

class ResourcesService : public Service {
 public:
  std::string name() const override { return "resources"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command != "close") return false;
    auto rid = resource_id_arg(call.args, call.command);
    if (!rid) {
      call.responder.reject(rid.error());
      return true;
    }
    // The table's only refusal is a number that is not open, which is fine here.
    (void)app.resources().close(*rid);
    call.responder.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_resources_service() { return std::make_unique<ResourcesService>(); }

}  // namespace host
