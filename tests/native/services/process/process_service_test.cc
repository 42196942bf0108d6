// The restart service, with the program start faked.
#include "host/services/process/process_service.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app/log.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"

using nlohmann::json;

namespace {

// Stands in for the relauncher: the first function is the check the restart command runs at once,
// the second the start that runs when the app ends, as the tests below show; a non-empty failure
// text makes either one fail with that text.
struct FakeRelauncher {
  std::string check_failure;
  std::string start_failure;
  int starts = 0;
  // Both lambdas capture this, so the returned Relauncher must not outlive the fake.
  host::Relauncher relauncher() {
    return {[this]() -> host::Result<void> {
              if (!check_failure.empty()) return host::fail(check_failure);
              return {};
            },
            [this]() -> host::Result<void> {
              // Counted before the failure check, so a failing start still counts as an attempt.
              ++starts;
              if (!start_failure.empty()) return host::fail(start_failure);
              return {};
            }};
  }
};

class ProcessServiceTest : public ::testing::Test {
 protected:
  host::testing::FakeAppHandle app_{"/tmp/tilvex-process-test"};
  FakeRelauncher fake_;
  // Members initialise in declaration order, so fake_ exists before its relauncher is taken here
  // and is destroyed after service_.
  std::unique_ptr<host::Service> service_ = host::make_process_service(fake_.relauncher());
};

// The new launcher starts only after this one has ended its event loop and its services.
TEST_F(ProcessServiceTest, RestartEndsTheLoopAndStartsAgainAtTheEnd) {
  auto reply = host::testing::call_service(*service_, app_, "plugin:process|restart", json::object());
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), nullptr);
  // An exit code of 0 means the app was asked to end its loop; the new program is not started yet.
  EXPECT_EQ(app_.exit_code, 0);
  EXPECT_EQ(fake_.starts, 0) << "started before this process ended";
  // on_exit stands for the host shutting its services down after the loop; only here does the
  // start run.
  service_->on_exit(app_);
  EXPECT_EQ(fake_.starts, 1);
}

TEST_F(ProcessServiceTest, AnEndWithoutRestartStartsNothing) {
  // Without a prior restart, the end neither starts a program nor sets an exit code.
  service_->on_exit(app_);
  EXPECT_EQ(fake_.starts, 0);
  EXPECT_FALSE(app_.exit_code.has_value());
}

TEST_F(ProcessServiceTest, AProgramThatCannotStartIsReportedAndTheAppStays) {
  // A failing check makes the whole restart fail up front: the reply carries the check's text
  // behind a fixed prefix, no exit is requested, and the later end starts nothing.
  fake_.check_failure = "cannot start /opt/tilvex/tilvex-pinball again: Permission denied";
  auto reply = host::testing::call_service(*service_, app_, "plugin:process|restart", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "failed to restart the application: cannot start /opt/tilvex/tilvex-pinball again: Permission denied");
  EXPECT_FALSE(app_.exit_code.has_value());
  service_->on_exit(app_);
  EXPECT_EQ(fake_.starts, 0);
}

TEST_F(ProcessServiceTest, AFailedStartAtTheEndIsLogged) {
  std::vector<std::string> lines;
  // Routes log lines to the callback, which collects them in the local vector.
  host::configure_logging({host::LogSink::Webview},
                          [&](host::LogLevel, const std::string& line) { lines.push_back(line); });
  fake_.start_failure = "cannot start /opt/tilvex/tilvex-pinball: No such file or directory";
  ASSERT_TRUE(host::testing::call_service(*service_, app_, "plugin:process|restart", json::object()).ok);
  service_->on_exit(app_);
  // Logging is set back before the assertions below, so the callback that refers to the local
  // lines is removed before they can return early.
  host::configure_logging({});
  ASSERT_EQ(lines.size(), 1u);
  // A failed start at the end has no caller to reply to, so it appears in the log with the process
  // tag and ERROR level.
  EXPECT_NE(
      lines[0].find("[process][ERROR] failed to restart the application: cannot start /opt/tilvex/tilvex-pinball"),
      std::string::npos)
      << lines[0];
}

TEST_F(ProcessServiceTest, ExitIsNoCommand) {
  // exit is not one of the service's commands: the reply names it as unknown and no exit code is
  // set.
  EXPECT_EQ(host::testing::call_service(*service_, app_, "plugin:process|exit", {{"code", 3}}).body,
            "unknown command exit");
  EXPECT_FALSE(app_.exit_code.has_value());
}

}  // namespace
