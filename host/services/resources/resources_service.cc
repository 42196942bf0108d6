#include "host/services/resources/resources_service.hh"

#include "host/app/app_handle.hh"

namespace host {
namespace {

class ResourcesService : public Service {
 public:
  std::string name() const override { return "resources"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command != "close") return false;
    answer(call.responder, close(call, app));
    return true;
  }

 private:
  static Reply close(const Invoke& call, AppHandle& app) {
    auto rid = resource_id_arg(call.args, call.command);
    if (!rid) return host::fail(rid.error());
    // The table's only refusal is a number that is not open, which is fine here.
    (void)app.resources().close(*rid);
    return Json(nullptr);
  }
};

}  // namespace

std::unique_ptr<Service> make_resources_service() { return std::make_unique<ResourcesService>(); }

}  // namespace host
