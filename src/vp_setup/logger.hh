#pragma once
// Progress records of the module. The module does not link the host: the program plugs the
// host's logging service in here once at start; until then records go nowhere.
#include <functional>
#include <string>

namespace vp_setup {

enum class LogLevel { Debug, Trace };

using Logger = std::function<void(LogLevel level, const std::string& target, const std::string& message)>;

// Process-wide; safe to call from any thread.
void set_logger(Logger logger);
Logger current_logger();

}  // namespace vp_setup
