#pragma once
// The host's logging service: every record goes to each configured sink.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace host {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

const char* level_name(LogLevel level);

enum class LogSink { Stdout, Stderr, Webview };

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", time in UTC.
std::string format_log_line(std::chrono::system_clock::time_point when, const std::string& target, LogLevel level,
                            const std::string& message);

// Installs the sinks; `to_webview` receives (line, level, message) for the event "log://log".
void configure_logging(std::vector<LogSink> sinks,
                       std::function<void(LogLevel, const std::string& line)> to_webview = {});
void set_webview_log_sink(std::function<void(LogLevel, const std::string& line)> to_webview);
void log(LogLevel level, const std::string& target, const std::string& message);

inline void log_error(const std::string& target, const std::string& m) { log(LogLevel::Error, target, m); }
inline void log_warn(const std::string& target, const std::string& m) { log(LogLevel::Warn, target, m); }
inline void log_info(const std::string& target, const std::string& m) { log(LogLevel::Info, target, m); }
inline void log_debug(const std::string& target, const std::string& m) { log(LogLevel::Debug, target, m); }
inline void log_trace(const std::string& target, const std::string& m) { log(LogLevel::Trace, target, m); }

}  // namespace host
