// Child processes of the platform layer: arguments, working folder, captured and inherited
// handles, exit status and signals.
#include "host/platform/process.hh"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/native/support/scratch_files.hh"

namespace {

namespace fs = std::filesystem;
using host::platform::run_captured;
using host::testing::read_file;
using host::testing::ScratchDir;
using host::testing::StdoutCapture;
using host::testing::write_file;

TEST(PlatformProcess, PassesArgumentsAndWorkingFolderAndCapturesBothStreams) {
  ScratchDir scratch;
  const std::vector<std::string> args = {
      "-c",   "pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo oops >&2; exit 7",
      "sh",   "two words",
      "",     "quote\"s",
      "$HOME"};
  auto ran = run_captured("/bin/sh", args, scratch.path());
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->out, scratch.path().string() + "\n[two words]\n[]\n[quote\"s]\n[$HOME]\n");
  EXPECT_EQ(ran->err, "oops\n");
  EXPECT_EQ(ran->status.code, 7);
  EXPECT_FALSE(ran->status.signal.has_value());
  EXPECT_EQ(ran->status.text(), "exit code 7");
  EXPECT_FALSE(ran->status.success());
}

TEST(PlatformProcess, DrainsBothStreamsOfAChattyChild) {
  // 8 MiB on each stream, in alternating pieces: either pipe alone would fill and stall.
  auto ran = run_captured(
      "/bin/sh", {"-c", "head -c 8388608 /dev/zero | tr '\\0' o & head -c 8388608 /dev/zero | tr '\\0' e >&2; wait"});
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->out, std::string(8388608, 'o'));
  EXPECT_EQ(ran->err, std::string(8388608, 'e'));
  EXPECT_TRUE(ran->status.success());
}

TEST(PlatformProcess, StopsReadingWhenOnlyWhatTheChildLeftRunningHoldsItsOutput) {
  struct Case {
    const char* name;
    std::string left_running;  // started in the background, holding stdout and stderr
  };
  const Case cases[] = {
      {"a quiet process", "sleep 60"},
      {"a process that never stops writing", "while :; do echo more; echo more >&2; sleep 0.05; done"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    fs::path pid_file = scratch / "left.pid";
    std::string script =
        "echo mine; echo also >&2; " + c.left_running + " & echo $! > '" + pid_file.string() + "'; exit 4";
    auto pending = std::async(std::launch::async, [&] { return run_captured("/bin/sh", {"-c", script}); });
    bool returned = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::kill(static_cast<pid_t>(std::stol(read_file(pid_file))), SIGKILL);  // frees the output in every case
    auto ran = pending.get();
    EXPECT_TRUE(returned) << c.name << ": kept reading after the child had ended";
    ASSERT_TRUE(ran.ok()) << c.name << ": " << ran.error();
    EXPECT_EQ(ran->status.code, 4) << c.name;
    EXPECT_EQ(ran->out.substr(0, 5), "mine\n") << c.name;
    EXPECT_EQ(ran->err.substr(0, 5), "also\n") << c.name;
  }
}

TEST(PlatformProcess, GivesTheNullDeviceAsStandardInput) {
  auto ran = run_captured("/bin/sh", {"-c", "wc -c"});
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->out, "0\n");
}

TEST(PlatformProcess, ReportsWhatCannotStart) {
  ScratchDir scratch;
  write_file(scratch / "not-executable", "#!/bin/sh\n", 0644);
  struct Case {
    const char* name;
    std::string program;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {"missing program", (scratch / "missing").string(), std::nullopt},
      {"not executable", (scratch / "not-executable").string(), std::nullopt},
      {"missing working folder", "/bin/sh", scratch / "missing-folder"},
      {"a name without search", "sh", std::nullopt},
  };
  for (const auto& c : cases) {
    host::platform::SpawnOptions options;
    options.working_dir = c.folder;
    auto child = host::platform::spawn(c.program, options);
    EXPECT_FALSE(child.ok()) << c.name;
  }
  host::platform::SpawnOptions searched;
  searched.search_path = true;
  searched.args = {"-c", "exit 0"};
  auto child = host::platform::spawn("sh", searched);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(child->wait()->success());
}

TEST(PlatformProcess, ReportsTheSignalThatEndedAChild) {
  host::platform::SpawnOptions options;
  // exec: the signal finds the shell or the sleep it became, never a shell that has forked a
  // sleep, which would outlive it holding our output and keep the test runner waiting.
  options.args = {"-c", "exec sleep 100"};
  auto child = host::platform::spawn("/bin/sh", options);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child->kill(SIGTERM).ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->code.has_value());
  EXPECT_EQ(status->text(), "signal 15 (SIGTERM)");
  EXPECT_FALSE(child->kill(SIGTERM).ok());    // already reaped
  EXPECT_EQ(child->wait()->signal, SIGTERM);  // asking again gives the same answer
}

TEST(PlatformProcess, StartsChildrenWithSigpipeAtItsDefault) {
  // The test itself ignores SIGPIPE, as a host often does; the child must not inherit that.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  auto ran = run_captured("/bin/sh", {"-c", "yes | head -c 10 > /dev/null; exit 0"});
  auto shown = run_captured("/bin/sh", {"-c", "grep SigIgn /proc/self/status"});
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(ran.ok() && shown.ok());
  EXPECT_TRUE(ran->status.success());
  // Bit 13 (SIGPIPE) of the ignored-signal mask of grep itself must be clear.
  auto at = shown->out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  unsigned long long mask = std::stoull(shown->out.substr(at + 7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0ull) << shown->out;
}

TEST(PlatformProcess, InheritsStandardOutputWhenAsked) {
  StdoutCapture capture;
  host::platform::SpawnOptions options;
  options.args = {"-c", "echo inherited"};
  auto child = host::platform::spawn("/bin/sh", options);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(capture.text(), "inherited\n");
}

}  // namespace
