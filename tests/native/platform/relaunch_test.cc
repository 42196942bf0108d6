// Starting the running program once more, for real.
#include "host/platform/relaunch.hh"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// This helper uses EXPECT because it returns a value. On failure it returns an empty list, which
// makes the later comparison fail.
std::vector<std::string> own_arguments() {
  auto arguments = host::platform::current_arguments();
  EXPECT_TRUE(arguments.ok()) << (arguments ? "" : arguments.error());
  return arguments ? *arguments : std::vector<std::string>{};
}

// The test starts its own program again; the copy sees the probe variable, writes down its
// program and arguments and does nothing else.
TEST(Relaunch, StartsTheSameProgramWithTheSameArguments) {
  // Only the relaunched copy has this variable set. It writes its program and then one argument
  // per line, then returns, so its own run passes.
  if (const char* probe = std::getenv("TILVEX_RELAUNCH_PROBE")) {
    std::ofstream out(probe);
    auto program = host::platform::current_program();
    out << (program ? program->string() : "?") << "\n";
    for (const auto& argument : own_arguments()) out << argument << "\n";
    return;
  }
  // The process id in the name keeps concurrent runs from sharing one probe file.
  auto probe = std::filesystem::temp_directory_path() / ("tilvex-relaunch-" + std::to_string(::getpid()));
  ::setenv("TILVEX_RELAUNCH_PROBE", probe.c_str(), 1);
  // The variable is unset right after the launch, so only the child sees it.
  auto child = host::platform::relaunch_current_program();
  ::unsetenv("TILVEX_RELAUNCH_PROBE");
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->success()) << status->text();

  std::ifstream in(probe);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(probe);
  auto program = host::platform::current_program();
  ASSERT_TRUE(program.ok()) << program.error();
  // The child's file must match this process: program first, then its arguments in order.
  std::vector<std::string> expected{program->string()};
  for (const auto& argument : own_arguments()) expected.push_back(argument);
  EXPECT_EQ(lines, expected);
}

}  // namespace
