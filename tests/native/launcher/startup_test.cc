/*
 * Tests the launcher's startup pieces. These are building the host context on a thread of its own,
 * refusing a second Discord state on one builder, and the exit code and message of the built
 * launcher when it cannot open a window.
 */
#include "src/main/startup.hh"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

TEST(ContextThread, ReturnsTheContextOrNothingWhenBuildingItFails) {
  auto built = tilvex::build_context_on_thread([] {
    host::Context context;
    context.product_name = "Tilvex Pinball";
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->product_name, "Tilvex Pinball");

  // An exception while building the context gives an empty optional, not a propagated exception.
  auto failed = tilvex::build_context_on_thread([]() -> host::Context { throw std::runtime_error("bad literal"); });
  EXPECT_FALSE(failed.has_value());
}

TEST(ContextThread, RunsWithAnEightMebibyteStack) {
  // A frame that would overflow the 2 MiB default of some systems but fits in 8 MiB.
  auto built = tilvex::build_context_on_thread([] {
    // Six MiB on the stack of the building thread; volatile keeps the array and its writes from
    // being removed.
    volatile char frame[6 * 1024 * 1024];
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    host::Context context;
    // Reading both ends after writing them gives 1 + 2, so the expected identifier is 3.
    context.identifier = std::to_string(frame[0] + frame[sizeof frame - 1]);
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->identifier, "3");
}

TEST(ManagedPresence, ASecondRegistrationIsRefused) {
  host::Builder builder;
  ASSERT_TRUE(tilvex::manage_discord_state(builder, tilvex::make_discord_state(tilvex::PresenceClient{})).ok());
  // Both registrations use the same builder, so the second one fails and its error names the
  // already managed type.
  auto second = tilvex::manage_discord_state(builder, tilvex::make_discord_state(tilvex::PresenceClient{}));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "state for type 'tilvex::DiscordState' is already being managed");
}

TEST(LauncherProcess, ExitsWith101AndAFixedMessageWhenTheApplicationCannotRun) {
  const char* launcher = std::getenv("TILVEX_LAUNCHER");
  // The path of the built launcher comes from the environment, and the test fails if it is not
  // set.
  ASSERT_NE(launcher, nullptr);
  // No display: the host cannot build its window.
  std::string command =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=/nonexistent ") + launcher + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) err += buffer;
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  // A launcher that cannot run exits with status 101 and prints the fixed lead of its error
  // message.
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("error while running the Tilvex Pinball application: "), std::string::npos) << err;
}

}  // namespace
