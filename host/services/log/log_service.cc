#include "host/services/log/log_service.hh"

namespace host {

namespace {
class LogService : public Service {
 public:
  explicit LogService(std::vector<LogSink> sinks) { configure_logging(std::move(sinks)); }
  std::string name() const override { return "log"; }
  // The page is granted no command of this service.
  bool handle(const std::string&, Invoke&, const ResolvedScope&, AppHandle&) override { return false; }
};
}  // namespace

std::unique_ptr<Service> make_log_service(std::vector<LogSink> sinks) {
  return std::make_unique<LogService>(std::move(sinks));
}

}  // namespace host
