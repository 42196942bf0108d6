/*
 * Tests the LocalSocket client against listeners made by the test fixtures inside a ScratchDir.
 * Each test connects with LocalSocket::connect, takes the server end with accept_one and drives
 * the raw peer with recv or send. The tests cover connect failures, full delivery by write_all,
 * piecewise gathering by read_exact, failed writes to a closed peer, read timeouts, and what move
 * assignment and close leave behind.
 */
#include "host/platform/local_socket.hh"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/native/support/scratch_dir.hh"
#include "tests/native/support/socket_fixtures.hh"

namespace host::platform {
namespace {

using testing::Fd;
using testing::ScratchDir;

// The address arguments are null because the peer address is never used. SOCK_CLOEXEC keeps the
// accepted descriptor out of any program started by exec.
Fd accept_one(const Fd& listener) { return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

TEST(LocalSocket, ConnectFailsWhereNoListenerIs) {
  ScratchDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  {
    // The listener lives only in this block, so afterwards the "stale" name has nobody listening
    // behind it.
    auto stale = testing::listen_at(dir.path() / "stale");
    ASSERT_TRUE(stale);
  }
  // The cases are a name that does not exist, a regular file, a socket with no listener, a
  // 120-character name that cannot fit a Unix socket address, and the empty path.
  const std::vector<std::filesystem::path> paths = {
      dir.path() / "missing", dir.path() / "file", dir.path() / "stale", dir.path() / std::string(120, 'n'), "",
  };
  for (const auto& path : paths) {
    auto socket = LocalSocket::connect(path);
    EXPECT_FALSE(socket.ok()) << path;
    if (!socket.ok()) {
      EXPECT_FALSE(socket.error().empty());
    }
  }
  // The missing path must still be absent after connect was tried on it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing")) << "connect must never create a socket";
}

TEST(LocalSocket, WriteAllDeliversEveryByteOfALargeBuffer) {
  ScratchDir dir;
  auto listener = testing::listen_at(dir.path() / "s");
  ASSERT_TRUE(listener);
  std::string data(4 << 20, '\0');  // far more than a socket buffer holds
  // Each byte depends on its index, so a lost or reordered chunk breaks the equality check. For
  // example, i=251 gives (1757+1)&0xff = 222.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  std::string received;
  // A reader must run at the same time, or write_all would block once the socket buffer fills. The
  // loop stops when recv returns 0, which happens when the client closes.
  std::thread reader([&] {
    Fd connection = accept_one(listener);
    char buffer[1000];
    for (ssize_t got; (got = ::recv(connection.get(), buffer, sizeof buffer, 0)) > 0;)
      received.append(buffer, static_cast<std::size_t>(got));
  });
  {
    // The socket is destroyed at the end of this block. That closes the connection, which ends the
    // reader's loop before join.
    auto socket = LocalSocket::connect(dir.path() / "s");
    ASSERT_TRUE(socket.ok()) << socket.error();
    EXPECT_TRUE(socket->peer_is_current_user());
    auto written = socket->write_all(data);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
  }
  reader.join();
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
}

TEST(LocalSocket, ReadExactGathersPiecesAndFailsWhenTheStreamEndsFirst) {
  ScratchDir dir;
  auto listener = testing::listen_at(dir.path() / "s");
  ASSERT_TRUE(listener);
  auto socket = LocalSocket::connect(dir.path() / "s");
  ASSERT_TRUE(socket.ok());
  {
    // The peer is closed when this block ends, so the stream carries exactly 10 bytes and then
    // ends.
    Fd peer = accept_one(listener);
    ASSERT_TRUE(testing::send_all(peer.get(), "abc"));
    ASSERT_TRUE(testing::send_all(peer.get(), "defgh"));
    ASSERT_TRUE(testing::send_all(peer.get(), "ij"));
  }
  // These 8 bytes span the first two sends (3+5), which leaves "ij" unread.
  auto first = socket->read_exact(8);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), "abcdefgh");
  EXPECT_EQ(socket->read_exact(0).value(), "");
  EXPECT_FALSE(socket->read_exact(5).ok()) << "only 2 bytes were left before the end";
}

TEST(LocalSocket, WritingToAGonePeerFailsWithoutSignal) {
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL) << "a SIGPIPE must be able to end this process for the test to mean anything";
  ScratchDir dir;
  auto listener = testing::listen_at(dir.path() / "s");
  ASSERT_TRUE(listener);
  auto socket = LocalSocket::connect(dir.path() / "s");
  ASSERT_TRUE(socket.ok());
  // The accepted peer is closed at once, so the client is connected to a closed end.
  accept_one(listener).reset();
  EXPECT_FALSE(socket->read_exact(1).ok());  // the end is seen, so the peer has surely gone
  EXPECT_FALSE(socket->write_all("header").ok());
  EXPECT_FALSE(socket->write_all("payload").ok());
}

TEST(LocalSocket, ATimeoutEndsAReadThatNothingAnswers) {
  ScratchDir dir;
  auto listener = testing::listen_at(dir.path() / "s");
  ASSERT_TRUE(listener);
  auto socket = LocalSocket::connect(dir.path() / "s");
  ASSERT_TRUE(socket.ok());
  Fd peer = accept_one(listener);
  // A negative duration is refused.
  EXPECT_FALSE(socket->set_timeout(std::chrono::milliseconds(-1)).ok());
  // The peer never sends, so after 100 ms the read fails instead of blocking.
  ASSERT_TRUE(socket->set_timeout(std::chrono::milliseconds(100)).ok());
  EXPECT_FALSE(socket->read_exact(1).ok());
}

TEST(LocalSocket, MovingCarriesTheConnectionAndClosesWhatWasHeld) {
  ScratchDir dir;
  auto listener_a = testing::listen_at(dir.path() / "a");
  auto listener_b = testing::listen_at(dir.path() / "b");
  ASSERT_TRUE(listener_a && listener_b);
  auto a = LocalSocket::connect(dir.path() / "a");
  auto b = LocalSocket::connect(dir.path() / "b");
  ASSERT_TRUE(a.ok() && b.ok());
  Fd peer_a = accept_one(listener_a), peer_b = accept_one(listener_b);

  // Move-assigning b into a must close a's old connection and leave b closed.
  a.value() = std::move(b.value());
  EXPECT_FALSE(b->is_open());
  char byte;
  // A recv result of 0 means end of stream: a's old connection was closed by the move.
  EXPECT_EQ(::recv(peer_a.get(), &byte, 1, 0), 0) << "the connection held before must be closed";
  ASSERT_TRUE(a->write_all("x").ok());
  ASSERT_EQ(::recv(peer_b.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');

  // After close, every operation must fail rather than use the released descriptor.
  a->close();
  EXPECT_FALSE(a->is_open());
  EXPECT_FALSE(a->peer_is_current_user());
  EXPECT_FALSE(a->write_all("x").ok());
  EXPECT_FALSE(a->read_exact(1).ok());
  EXPECT_FALSE(a->set_timeout(std::chrono::milliseconds(1)).ok());
}

}  // namespace
}  // namespace host::platform
