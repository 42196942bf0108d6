#pragma once
#include <memory>
#include <vector>

#include "host/app/log.hh"
#include "host/app/service.hh"

namespace host {
// The logging service: every record goes to exactly these sinks, at every level.
std::unique_ptr<Service> make_log_service(std::vector<LogSink> sinks);
}  // namespace host
