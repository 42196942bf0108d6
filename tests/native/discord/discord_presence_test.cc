/*
 * Tests the Discord rich-presence client against a fake Discord server listening on Unix sockets
 * in a private runtime folder. Runtime points XDG_RUNTIME_DIR at a scratch folder, so the client's
 * socket search starts there. Session connects a client through a FakeDiscord and wraps it in a
 * shared DiscordState. finish() drops that state to close the socket, then reads back every frame
 * the fake received. Updates go through update_discord_presence to a writer, and update_written
 * waits for that writer so each update is sent before a later one could replace it.
 */
#include "src/discord/discord_presence.hh"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_discord.hh"
#include "tests/native/support/scratch_dir.hh"
#include "tests/native/support/socket_fixtures.hh"

namespace tilvex {
namespace {

using host::testing::FakeDiscord;
using host::testing::Frame;
using host::testing::HandshakeReply;
using host::testing::ScopedEnv;
using host::testing::ScratchDir;
using Json = nlohmann::json;

// The client id that goes into the handshake payload.
constexpr const char* kAppId = "1180000000000000000";

// A private runtime folder that the client searches first.
struct Runtime {
  ScratchDir dir;
  // dir is declared before env, so the folder exists before its path is read.
  ScopedEnv env{{{"XDG_RUNTIME_DIR", dir.path().string()}}};
  // An empty sub gives the runtime folder itself; otherwise the socket lies in a subfolder such as
  // the Flatpak or Snap one.
  std::filesystem::path socket(const std::string& sub, int n) const {
    return (sub.empty() ? dir.path() : dir.path() / sub) / ("discord-ipc-" + std::to_string(n));
  }
};

// A clock fixed at the given seconds since 1970, fractions allowed; the payload keeps whole
// seconds, so at(1700000000.75) gives start 1700000000.
PresenceClock at(double seconds) {
  return [seconds] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
}

// How long update_written waits for the writer.
constexpr std::chrono::seconds kWriteLimit{10};

// One update, written out before the caller goes on (a later update would replace it while it
// waits for the writer).
void update_written(DiscordState& state, const std::string& details, const std::string& state_text,
                    const std::string& image, const PresenceClock& clock) {
  EXPECT_TRUE(update_discord_presence(state, details, state_text, image, clock).ok());
  EXPECT_TRUE(wait_until_written(state, kWriteLimit)) << "the writer never finished";
}

// Rebuilds the exact SET_ACTIVITY frame: keys in the order args, cmd, nonce, with this process's
// pid inside args. The nonce is random, so it is taken from the frame itself.
std::string activity_frame(const std::string& activity, const std::string& nonce) {
  return R"({"args":{"activity":)" + activity + R"(,"pid":)" + std::to_string(::getpid()) +
         R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonce + R"("})";
}

// Returns an empty string for a frame that is not JSON or has no string nonce, which then fails
// the UUID check.
std::string nonce_of(const Frame& frame) {
  Json parsed = Json::parse(frame.payload, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("nonce") || !parsed["nonce"].is_string()) return "";
  return parsed["nonce"].get<std::string>();
}

bool is_uuid_v4(const std::string& text) {
  // A lowercase version-4 UUID: a 4 opens the third group and 8, 9, a or b opens the fourth.
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, pattern);
}

// Connects a fresh client through a fake Discord; the caller runs updates and then calls finish().
struct Session {
  // runtime is declared before fake, so the socket path exists when fake is built. The connect
  // result and whether a socket stayed open are recorded before the client moves into the state.
  explicit Session(HandshakeReply reply, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
      : fake(runtime.socket("", 0), reply) {
    PresenceClient client = make_presence_client(kAppId);
    client.io_timeout = timeout;
    connected = connect(client);
    had_socket = client.socket.is_open();
    state = make_discord_state(std::move(client));
  }
  // Closes the client's socket and returns what the fake received, split into frames.
  std::vector<Frame> finish() {
    // Releasing the state closes the client's socket, so the fake reaches the end of its input and
    // wait_until_done returns.
    state.reset();
    fake.wait_until_done();
    bool complete = false;
    // complete turns false if trailing bytes do not form a whole frame.
    auto frames = host::testing::split_frames(fake.received(), &complete);
    EXPECT_TRUE(complete) << "a frame was cut off";
    return frames;
  }

  Runtime runtime;
  FakeDiscord fake;
  host::Result<void> connected;
  bool had_socket = false;
  std::shared_ptr<DiscordState> state;
};

TEST(DiscordSocketPaths, SearchTheFirstSetFolderThenFlatpakAndSnap) {
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    Env env;
    std::string folder;
  };
  // The folder is the first one set among XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP, with /tmp as the
  // last resort.
  const std::vector<Case> cases = {
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}}, "/run/user/7"},
      {{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}}, "/a"},
      {{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}, {"TMP", "/b"}, {"TEMP", "/c"}}, "/b"},
      {{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}, {"TMP", std::nullopt}, {"TEMP", "/c"}}, "/c"},
      {{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}, {"TMP", std::nullopt}, {"TEMP", std::nullopt}},
       "/tmp"},
      // An empty value names no folder (it would make the names relative to the working folder).
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/a"}, {"TMP", std::nullopt}, {"TEMP", std::nullopt}}, "/a"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    const auto paths = discord_socket_paths();
    // Thirty names: ten numbers each for the plain, Flatpak and Snap layouts, in that block order.
    // In the /a row, paths[10] is /a/app/com.discordapp.Discord/discord-ipc-0.
    ASSERT_EQ(paths.size(), 30u) << c.folder;
    for (int n = 0; n < 10; ++n) {
      const std::string name = "discord-ipc-" + std::to_string(n);
      EXPECT_EQ(paths[static_cast<std::size_t>(n)], std::filesystem::path(c.folder) / name);
      EXPECT_EQ(paths[static_cast<std::size_t>(10 + n)],
                std::filesystem::path(c.folder) / "app/com.discordapp.Discord" / name);
      EXPECT_EQ(paths[static_cast<std::size_t>(20 + n)], std::filesystem::path(c.folder) / "snap.discord" / name);
    }
  }
}

TEST(DiscordConnect, TheFirstSocketThatOpensWins) {
  struct Place {
    std::string sub;
    int n;
  };
  struct Case {
    std::string name;
    std::vector<Place> servers;
    std::size_t winner;  // index into servers
  };
  const std::string flatpak = "app/com.discordapp.Discord", snap = "snap.discord";
  // winner indexes servers. In the first row, servers sit at 5 and 3, and 3 wins (index 1) because
  // plain numbers are tried in ascending order and 0 and 1 do not open.
  const std::vector<Case> cases = {
      {"lowest plain number", {{"", 5}, {"", 3}}, 1},
      {"plain before Flatpak", {{flatpak, 0}, {"", 9}}, 1},
      {"Flatpak before Snap", {{snap, 0}, {flatpak, 4}}, 1},
      {"Snap alone", {{snap, 2}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime;
    // Names before the winner that do not open: a plain file and a socket nobody listens on.
    { std::ofstream(runtime.socket("", 0)) << "not a socket"; }
    {
      auto stale = host::testing::listen_at(runtime.socket("", 1));
      ASSERT_TRUE(stale);
    }
    std::vector<std::unique_ptr<FakeDiscord>> fakes;
    for (const auto& place : c.servers) {
      fakes.push_back(std::make_unique<FakeDiscord>(runtime.socket(place.sub, place.n), HandshakeReply::Ready));
      ASSERT_TRUE(fakes.back()->listening());
    }
    {
      // The client is destroyed at the end of this block, closing its connection before the fakes
      // stop.
      PresenceClient client = make_presence_client(kAppId);
      EXPECT_TRUE(connect(client).ok());
      EXPECT_TRUE(client.socket.is_open());
    }
    for (std::size_t i = 0; i < fakes.size(); ++i) {
      fakes[i]->stop();
      // Only the winner saw a connection, so the search stops at the first socket that opens.
      EXPECT_EQ(fakes[i]->connections(), i == c.winner ? 1 : 0) << "server " << i;
    }
    // The winner received exactly one frame, the handshake.
    EXPECT_EQ(host::testing::split_frames(fakes[c.winner]->received()).size(), 1u);
  }
}

TEST(DiscordConnect, HandshakeIsOneExactFrame) {
  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok()) << session.connected.error();
  session.state.reset();
  session.fake.wait_until_done();
  const std::string payload = R"({"client_id":"1180000000000000000","v":1})";
  // Exactly one frame arrives: an 8-byte header carrying opcode 0 and the payload's length of 41,
  // then the JSON with nothing after it.
  EXPECT_EQ(session.fake.received(), std::string("\x00\x00\x00\x00\x29\x00\x00\x00", 8) + payload);
}

TEST(DiscordConnect, NoSocketAtStartMeansNothingIsEverSent) {
  Runtime runtime;
  PresenceClient client = make_presence_client(kAppId);
  auto connected = connect(client);
  ASSERT_FALSE(connected.ok());
  // A missing socket is reported, but the state is still made from the closed client.
  EXPECT_EQ(connected.error(), kDiscordNoSocket);
  EXPECT_FALSE(client.socket.is_open());
  auto state = make_discord_state(std::move(client));

  // A server that appears after connect is never used.
  FakeDiscord late(runtime.socket("", 0), HandshakeReply::Ready);
  ASSERT_TRUE(late.listening());
  // Updates still report success with no socket.
  EXPECT_TRUE(update_discord_presence(*state, "In Main Menu", "", "").ok());
  EXPECT_TRUE(update_discord_presence(*state, "Playing Medieval Madness", "", "mm_109c").ok());
  ASSERT_TRUE(wait_until_written(*state, kWriteLimit));
  auto direct = send_activity(*state->client, PresenceActivity{"In Main Menu", "", 1, ""});
  ASSERT_FALSE(direct.ok());
  // Calling send_activity directly reports the missing socket.
  EXPECT_EQ(direct.error(), kDiscordSocketMissing);
  state.reset();
  late.stop();
  // No reconnection was tried.
  EXPECT_EQ(late.connections(), 0);
  EXPECT_EQ(late.received(), "");
}

TEST(DiscordConnect, AHandshakeReplyIsReadInFullOrConnectFailsKeepingTheSocket) {
  struct Case {
    HandshakeReply reply;
    std::string name;
    bool connects;
    std::string error_part;
  };
  // Ready and refusal replies connect; every other reply fails with an error naming its cause. In
  // all cases the socket stays open, so the later update still goes out as the second frame.
  const std::vector<Case> cases = {
      {HandshakeReply::Ready, "ready", true, ""},
      {HandshakeReply::Refusal, "refusal", true, ""},
      {HandshakeReply::NotJson, "not JSON", false, "JSON"},
      {HandshakeReply::NotUtf8, "not UTF-8", false, "JSON"},
      {HandshakeReply::CutShort, "payload cut short", false, "ended early"},
      {HandshakeReply::HeaderCutShort, "header cut short", false, "ended early"},
      {HandshakeReply::TooLong, "4 GiB announced", false, "too long"},
      {HandshakeReply::Silent, "no answer", false, "ended early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 200 ms I/O timeout keeps the silent case short.
    Session session(c.reply, std::chrono::milliseconds(200));
    EXPECT_EQ(session.connected.ok(), c.connects);
    if (!c.connects) {
      EXPECT_NE(session.connected.error().find(c.error_part), std::string::npos) << session.connected.error();
    }
    EXPECT_TRUE(session.had_socket);
    EXPECT_TRUE(update_discord_presence(*session.state, "In Main Menu", "", "", at(1700000000)).ok());
    const auto frames = session.finish();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[1].opcode, 1u);
    EXPECT_EQ(frames[1].payload,
              activity_frame(R"({"details":"In Main Menu","timestamps":{"start":1700000000}})", nonce_of(frames[1])));
  }
}

TEST(DiscordActivity, PayloadsAreCompactWithKeysInOrderAndEmptyMembersLeftOut) {
  struct Case {
    std::string details, state_text, image;
    double time;
    std::string activity;
  };
  // Details and state are JSON-escaped, and assets appear only with an image. state is left out
  // when empty, details is kept even when empty, and start drops the fraction, so 1.999 gives 1.
  const std::vector<Case> cases = {
      {"In Main Menu", "", "", 1700000000.75, R"({"details":"In Main Menu","timestamps":{"start":1700000000}})"},
      {"Playing Attack from Mars", "", "afm_113b", 1700000001.0,
       R"({"assets":{"large_image":"afm_113b"},"details":"Playing Attack from Mars","timestamps":{"start":1700000001}})"},
      {"Playing Café \"Noir\"\n", "2 players", "cn", 1700000002.5,
       R"({"assets":{"large_image":"cn"},"details":"Playing Café \"Noir\"\n","state":"2 players","timestamps":{"start":1700000002}})"},
      {"", "", "", 1.999, R"({"details":"","timestamps":{"start":1}})"},
      // A broken UTF-8 sequence (a table name from a bad file) is replaced, not the end of presence.
      {"Playing \xff", "", "", 3.0, "{\"details\":\"Playing \xEF\xBF\xBD\",\"timestamps\":{\"start\":3}}"},
  };
  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok()) << session.connected.error();
  for (const auto& c : cases) update_written(*session.state, c.details, c.state_text, c.image, at(c.time));
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(update_discord_presence(*session.state, "In Main Menu", "", "").ok());
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  const auto frames = session.finish();
  // The handshake, one frame per row, and the final update on the real clock.
  ASSERT_EQ(frames.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // i + 1 skips the handshake frame.
    const Frame& frame = frames[i + 1];
    EXPECT_EQ(frame.opcode, 1u);
    EXPECT_TRUE(is_uuid_v4(nonce_of(frame))) << frame.payload;
    EXPECT_EQ(frame.payload, activity_frame(cases[i].activity, nonce_of(frame)));
  }
  // The real clock: whole seconds of now.
  const Json last = Json::parse(frames.back().payload);
  const auto start = last["args"]["activity"]["timestamps"]["start"].get<std::int64_t>();
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
}

TEST(DiscordActivity, UpdatesInOneSecondShareStartButNotNonce) {
  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok());
  // 0.1 and 0.9 into the same second give the same start, but each frame gets a fresh nonce.
  update_written(*session.state, "In Main Menu", "", "", at(1700000100.1));
  update_written(*session.state, "In Main Menu", "", "", at(1700000100.9));
  const auto frames = session.finish();
  ASSERT_EQ(frames.size(), 3u);
  const std::string first = nonce_of(frames[1]), second = nonce_of(frames[2]);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_TRUE(is_uuid_v4(second));
  EXPECT_NE(first, second);
  const std::string activity = R"({"details":"In Main Menu","timestamps":{"start":1700000100}})";
  EXPECT_EQ(frames[1].payload, activity_frame(activity, first));
  EXPECT_EQ(frames[2].payload, activity_frame(activity, second));
}

TEST(DiscordActivity, AServerThatClosesLeavesUpdatesQuietAndTheProcessAlive) {
  // A SIGPIPE with its default action would end this test process.
  struct sigaction current {};
  // The test only proves something if SIGPIPE still has its default action.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL);

  Session session(HandshakeReply::CloseAfterReply);
  ASSERT_TRUE(session.connected.ok());
  // Writes after the server has closed would raise SIGPIPE under that action; the process living
  // on shows the client does not let it end the process.
  session.fake.wait_until_done();  // the server has closed its end
  for (int i = 0; i < 3; ++i) update_written(*session.state, "In Main Menu", "", "", at(1700000000));
  {
    // Holds the state's mutex while calling send_activity directly; the failed send does not
    // poison the state.
    std::lock_guard lock(session.state->mutex);
    EXPECT_FALSE(send_activity(*session.state->client, PresenceActivity{"In Main Menu", "", 1, ""}).ok());
    EXPECT_FALSE(session.state->poisoned);
  }
  // Only the handshake reached the server.
  EXPECT_EQ(host::testing::split_frames(session.fake.received()).size(), 1u);
}

TEST(DiscordActivity, UpdatesAreSkippedWithoutClientAndOnceTheLockIsPoisoned) {
  // A default state has no client, so the update does nothing and reports success.
  DiscordState empty;
  EXPECT_TRUE(update_discord_presence(empty, "In Main Menu", "", "", at(1)).ok());

  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok());
  // A throwing clock fails the update and poisons the state, but the mutex is released.
  auto throwing = []() -> std::chrono::system_clock::time_point { throw std::runtime_error("clock died"); };
  EXPECT_FALSE(update_discord_presence(*session.state, "In Main Menu", "", "", throwing).ok());
  EXPECT_TRUE(session.state->poisoned);
  ASSERT_TRUE(session.state->mutex.try_lock()) << "the lock was left held";
  session.state->mutex.unlock();
  // Once the state is poisoned, updates report success yet send nothing.
  EXPECT_TRUE(update_discord_presence(*session.state, "Playing Theatre of Magic", "", "tom_13", at(1700000000)).ok());
  EXPECT_EQ(session.finish().size(), 1u) << "only the handshake may reach Discord";
}

TEST(DiscordActivity, AClockBefore1970FailsTheUpdateAndFreesTheLock) {
  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok());
  // Half a second before 1970 fails with a message; the state is not poisoned and the lock is
  // free.
  auto early = update_discord_presence(*session.state, "In Main Menu", "", "", at(-0.5));
  ASSERT_FALSE(early.ok());
  EXPECT_FALSE(early.error().empty());
  EXPECT_FALSE(session.state->poisoned);
  ASSERT_TRUE(session.state->mutex.try_lock()) << "the lock was left held";
  session.state->mutex.unlock();
  // Exactly 1970 is accepted, with start 0.
  EXPECT_TRUE(update_discord_presence(*session.state, "In Main Menu", "", "", at(0.0)).ok());
  const auto frames = session.finish();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].payload,
            activity_frame(R"({"details":"In Main Menu","timestamps":{"start":0}})", nonce_of(frames[1])));
}

TEST(DiscordActivity, ConcurrentUpdatesNeverInterleaveOnTheSocket) {
  Session session(HandshakeReply::Ready);
  ASSERT_TRUE(session.connected.ok());
  // 4 threads times 25 updates makes 100 updates.
  constexpr int kThreads = 4, kEach = 25;
  // Long texts widen the window in which unserialised writes would interleave.
  const std::string padding(4000, 'x');
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k)
        (void)update_discord_presence(*session.state, "T" + std::to_string(t) + "-" + std::to_string(k) + padding, "",
                                      "", at(1700000000));
    });
  for (auto& thread : threads) thread.join();
  // Updates that came while one was waiting replaced it; the last one made is always written.
  EXPECT_TRUE(update_discord_presence(*session.state, "last", "", "", at(1700000000)).ok());

  const auto frames = session.finish();
  // The handshake and "last" at least: a writer that wakes late may find every earlier update
  // already replaced.
  ASSERT_GE(frames.size(), 2u);
  std::set<std::string> nonces;
  std::vector<int> last_of_thread(kThreads, -1);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    Json parsed = Json::parse(frames[i].payload, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "frame " << i << " is not JSON";
    nonces.insert(parsed["nonce"].get<std::string>());
    const std::string details = parsed["args"]["activity"]["details"].get<std::string>();
    if (i + 1 == frames.size()) {
      EXPECT_EQ(details, "last");
      continue;
    }
    int t = -1, k = -1;
    char dash = 0;
    // Reads t, the dash and k from details; the x padding stops the read of k.
    std::istringstream in(details.substr(1));
    in >> t >> dash >> k;
    // Rebuilding the full text rules out a frame made of bytes from two updates.
    ASSERT_TRUE(details[0] == 'T' && t >= 0 && t < kThreads && k >= 0 && k < kEach &&
                details == "T" + std::to_string(t) + "-" + std::to_string(k) + padding)
        << "frame " << i << " carries text that no update sent";
    // Each thread's updates reach Discord in the order it made them, none twice.
    EXPECT_GT(k, last_of_thread[static_cast<std::size_t>(t)]) << "frame " << i;
    last_of_thread[static_cast<std::size_t>(t)] = k;
  }
  // Every activity frame carries a distinct nonce.
  EXPECT_EQ(nonces.size(), frames.size() - 1);
}

// A socket created by another user (possible in a shared folder such as /tmp) is not Discord's.
TEST(DiscordConnect, ASocketOfAnotherUserIsSkipped) {
  // Switching the child to another user needs root; otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  Runtime runtime;
  // Opens the folder to all, so the child can create its socket there after switching user.
  std::filesystem::permissions(runtime.dir.path(), std::filesystem::perms::all);
  // The pipe tells the parent when the listener is ready, so connect cannot run before bind.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = runtime.socket("", 0).string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(ready[0]);
    // Exit codes 100 to 103 mark which step failed. Otherwise the status is the number of bytes
    // received, capped at 99 to stay apart from those codes.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating NUL after the copied path.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
      ::_exit(101);
    if (::write(ready[1], "r", 1) != 1) ::_exit(102);
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) ::_exit(103);
    char buffer[256];
    long total = 0;
    for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;) total += got;
    ::_exit(total > 99 ? 99 : static_cast<int>(total));
  }
  ::close(ready[1]);
  char byte = 0;
  // A failed read means the child ended before it was listening.
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (listening) {
    PresenceClient client = make_presence_client(kAppId);
    auto connected = connect(client);
    EXPECT_FALSE(connected.ok());
    EXPECT_FALSE(client.socket.is_open());
  }
  // The child is killed only if it never signalled; otherwise its exit status carries the byte
  // count.
  if (!listening) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(listening) << "the other user's server did not start";
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 means the client sent no bytes over the other user's socket.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes were sent to another user's socket";
}

}  // namespace
}  // namespace tilvex
