// The standalone fake Discord used by the end-to-end tests and the demo, driven by the real client.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/discord/discord_presence.hh"
#include "tests/native/support/scratch_dir.hh"
#include "tests/native/support/socket_fixtures.hh"

// Handed to posix_spawn so the child gets this process's current environment, including the scoped
// XDG_RUNTIME_DIR below.
extern char** environ;

namespace tilvex {
namespace {

using Json = nlohmann::json;

// Stops the child by its id if the test ends before it has.
struct Child {
  // A pid of -1 or less means there is no child left to stop; the destructor acts only when pid is
  // positive.
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Sends SIGTERM, waits for the exit and returns the raw waitpid status; clearing pid keeps the
  // destructor from killing and reaping a second time.
  int terminate() {
    int status = -1;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Reads one byte at a time, so nothing after the newline is taken from the pipe; stops at the
// newline (dropped), end of file or an error.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST(FakeDiscordScript, AnswersTheHandshakeAndRecordsEveryFrame) {
  const std::string node = TILVEX_NODE_EXECUTABLE;
  // An empty path means no node executable was configured, so the test is skipped rather than
  // failed.
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  host::testing::ScratchDir dir;
  host::testing::ScopedEnv env({{"XDG_RUNTIME_DIR", dir.path().string()}});
  const std::string record = (dir.path() / "frames.jsonl").string();

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  host::testing::Fd out_read(out[0]), out_write(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  // The child keeps only the write end, as its stdout; its copy of the read end is closed.
  posix_spawn_file_actions_addclose(&actions, out_read.get());
  std::vector<std::string> args = {node, TILVEX_FAKE_DISCORD_SCRIPT, record};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Child child;
  const int spawned = ::posix_spawn(&child.pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // Closing the parent's write end lets read_line see end of file if the child dies before
  // printing, instead of blocking forever.
  out_write.reset();
  // The script prints "ready" once its socket is listening, so connecting before this could fail.
  ASSERT_EQ(read_line(out_read.get()), "ready");

  auto state = make_discord_state(make_presence_client("1180000000000000000"));
  auto connected = connect(*state->client);
  ASSERT_TRUE(connected.ok()) << connected.error();
  // A fixed start of 1700000000 seconds makes timestamps.start in the record predictable.
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  ASSERT_TRUE(update_discord_presence(*state, "Playing Attack from Mars", "", "afm_113b", [&] { return start; }).ok());

  // The fake answers each command once its line is written; the client leaves the answer unread,
  // the test reads it to know the record is complete.
  auto header = state->client->socket.read_exact(8);
  ASSERT_TRUE(header.ok());
  // The payload length is bytes 4 to 7 of the header, little-endian as le32 writes it: bytes 2a 00
  // 00 00 give 42.
  const auto length =
      static_cast<unsigned char>(header.value()[4]) | static_cast<unsigned char>(header.value()[5]) << 8 |
      static_cast<unsigned char>(header.value()[6]) << 16 | static_cast<unsigned char>(header.value()[7]) << 24;
  auto response = state->client->socket.read_exact(length);
  ASSERT_TRUE(response.ok());

  // Stopping only after the response has been read ensures both frames are already in the record
  // file.
  const int status = child.terminate();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "discord-ipc-0")) << "the socket must be removed on SIGTERM";

  std::ifstream lines(record);
  std::vector<Json> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(Json::parse(line));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], Json::parse(R"({"opcode":0,"payload":{"client_id":"1180000000000000000","v":1}})"));
  EXPECT_EQ(entries[1]["opcode"], 1);
  const Json& payload = entries[1]["payload"];
  EXPECT_EQ(payload["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(payload["args"]["pid"], ::getpid());
  EXPECT_EQ(payload["args"]["activity"],
            Json::parse(R"({"assets":{"large_image":"afm_113b"},"details":"Playing Attack from Mars",)"
                        R"("timestamps":{"start":1700000000}})"));
  // The reply carries the command's nonce, which ties it to the SET_ACTIVITY frame.
  EXPECT_EQ(Json::parse(response.value())["nonce"], payload["nonce"]);
}

}  // namespace
}  // namespace tilvex
