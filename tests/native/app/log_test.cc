/*
 * Checks how log lines are formatted and where records go. format_log_line gives bracketed UTC
 * date, time, source and level fields before the message. configure_logging chooses the sinks, and
 * the test restores the default stdout and stderr pair at the end so that later tests log
 * normally.
 */
#include "host/app/log.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

TEST(LogLines, UtcBracketFormatForEveryLevel) {
  using namespace std::chrono;
  // 2026-03-04 05:06:07 UTC
  auto when = system_clock::time_point(seconds(1772600767));
  EXPECT_EQ(host::format_log_line(when, "host", host::LogLevel::Debug, "Asset `x` not found"),
            "[2026-03-04][05:06:07][host][DEBUG] Asset `x` not found");
  const std::pair<host::LogLevel, const char*> levels[] = {{host::LogLevel::Error, "ERROR"},
                                                           {host::LogLevel::Warn, "WARN"},
                                                           {host::LogLevel::Info, "INFO"},
                                                           {host::LogLevel::Trace, "TRACE"}};
  // Every other level shows its upper-case name in the same bracket.
  for (auto [level, name] : levels)
    EXPECT_EQ(host::format_log_line(when, "t", level, "m"), std::string("[2026-03-04][05:06:07][t][") + name + "] m");
}

TEST(LogSinks, EveryRecordReachesStdoutStderrAndTheWebview) {
  std::vector<std::string> to_page;
  // The page callback gets each formatted line along with its level.
  host::configure_logging({host::LogSink::Stdout, host::LogSink::Stderr, host::LogSink::Webview},
                          [&](host::LogLevel, const std::string& line) { to_page.push_back(line); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  host::log_trace("svc", "fine detail");
  host::log_error("svc", "broken");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Both streams get both records, trace included, each ending in a newline.
  for (const std::string* stream : {&out, &err}) {
    EXPECT_NE(stream->find("[svc][TRACE] fine detail\n"), std::string::npos);
    EXPECT_NE(stream->find("[svc][ERROR] broken\n"), std::string::npos);
  }
  ASSERT_EQ(to_page.size(), 2u);
  // The page gets the records in the order they were logged.
  EXPECT_NE(to_page[1].find("[svc][ERROR] broken"), std::string::npos);
  host::configure_logging({host::LogSink::Stdout, host::LogSink::Stderr});
}

}  // namespace
