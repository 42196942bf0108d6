/*
 * Keeps one process-wide logger behind a mutex, so any thread may install or fetch it. A fetch
 * returns a copy, so a later install leaves loggers already fetched unchanged.
 */
#include "src/vp_setup/logger.hh"

#include <mutex>
#include <utility>

namespace vp_setup {

namespace {
std::mutex logger_mutex;
Logger& installed_logger() {
  // Built on first use; until set_logger runs it is an empty function.
  static Logger logger;
  return logger;
}
}  // namespace

void set_logger(Logger logger) {
  std::lock_guard lock(logger_mutex);
  installed_logger() = std::move(logger);
}

Logger current_logger() {
  std::lock_guard lock(logger_mutex);
  return installed_logger();
}

}  // namespace vp_setup
