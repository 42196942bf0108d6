/*
 * Formats each log record as a UTC-stamped line and writes it to the configured sinks. The shared
 * state is one function-local static, so logging works before any configuration. It starts with
 * stdout and stderr as sinks and no page callback. configure_logging replaces the sinks and the
 * callback, set_webview_log_sink replaces only the callback, and log reads both under the same
 * mutex.
 */
#include "host/app/log.hh"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace host {

namespace {
// The mutex guards both the sink list and the callback; log holds it while it writes to every
// sink.
struct Logging {
  std::mutex mutex;
  std::vector<LogSink> sinks{LogSink::Stdout, LogSink::Stderr};
  std::function<void(LogLevel, const std::string&)> to_webview;
};
Logging& logging() {
  static Logging instance;
  return instance;
}
}  // namespace

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  // Reached only for a value outside the listed enumerators.
  return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point when, const std::string& target, LogLevel level,
                            const std::string& message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r fills the caller's struct, so concurrent calls do not share a buffer; tm_year counts
  // from 1900 and tm_mon from 0, hence the offsets below.
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(stamp) + "[" + target + "][" + level_name(level) + "] " + message;
}

void configure_logging(std::vector<LogSink> sinks, std::function<void(LogLevel, const std::string&)> to_webview) {
  auto& state = logging();
  std::lock_guard lock(state.mutex);
  state.sinks = std::move(sinks);
  state.to_webview = std::move(to_webview);
}

void set_webview_log_sink(std::function<void(LogLevel, const std::string&)> to_webview) {
  auto& state = logging();
  std::lock_guard lock(state.mutex);
  state.to_webview = std::move(to_webview);
}

void log(LogLevel level, const std::string& target, const std::string& message) {
  // The line is formatted before the lock is taken, so the timestamp is the time of the call and
  // not the time the lock was won.
  std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
  auto& state = logging();
  std::lock_guard lock(state.mutex);
  // The lock stays held while the sinks write, so lines from different threads never interleave;
  // std::mutex is not recursive, so a page callback that logs would block forever.
  for (LogSink sink : state.sinks) {
    switch (sink) {
      case LogSink::Stdout:
        std::fprintf(stdout, "%s\n", line.c_str());
        // Stdout is flushed at once so lines show up promptly even when the output is piped.
        std::fflush(stdout);
        break;
      case LogSink::Stderr: std::fprintf(stderr, "%s\n", line.c_str()); break;
      case LogSink::Webview:
        // A Webview sink with no callback installed drops the line.
        if (state.to_webview) state.to_webview(level, line);
        break;
    }
  }
}

}  // namespace host
