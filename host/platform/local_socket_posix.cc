/*
 * Implements the local socket client on POSIX Unix domain stream sockets; all state is the one
 * descriptor fd_, with -1 meaning closed. connect fills a sockaddr_un and opens a close-on-exec
 * socket, and reads and writes loop past partial transfers and EINTR, so callers get the whole
 * amount or a failure. Moves pass the descriptor on and leave -1 behind, so exactly one object
 * closes it.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/platform/local_socket.hh"

namespace host::platform {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

// A connect interrupted by a signal goes on in the background; wait for its outcome.
int finish_interrupted_connect(int fd) {
  // POLLOUT is reported once the pending connect has finished, whether it worked or not; SO_ERROR
  // then holds its result, 0 on success, and it is returned like an errno value.
  pollfd wait{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

LocalSocket::~LocalSocket() { close(); }

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<LocalSocket> LocalSocket::connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path needs room for a terminating NUL, which the zeroed address supplies, so with a
  // 108-byte sun_path a path may have at most 107 bytes.
  if (text.empty() || text.size() >= sizeof address.sun_path) return fail("socket path is empty or too long: " + text);
  std::memcpy(address.sun_path, text.data(), text.size());

  // Holding the descriptor in the object means every early return below closes it.
  LocalSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return fail("cannot create a local socket: " + os_error(errno));
  if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    // An interrupted connect keeps going in the kernel, so its outcome is waited for rather than
    // calling connect again.
    if (error == EINTR) error = finish_interrupted_connect(socket.fd_);
    if (error != 0) return fail("cannot connect to " + text + ": " + os_error(error));
  }
  return socket;
}

bool LocalSocket::peer_is_current_user() const {
  if (!is_open()) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

Result<void> LocalSocket::set_timeout(std::chrono::milliseconds timeout) {
  if (!is_open()) return fail("the local socket is closed");
  if (timeout.count() < 0) return fail("a negative timeout");
  timeval limit{};
  // 2500 ms becomes 2 s and 500000 us; 0 leaves both zero, which the kernel reads as no limit.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return fail("cannot set the socket timeout: " + os_error(errno));
  return {};
}

Result<void> LocalSocket::write_all(std::string_view bytes, std::size_t* sent) {
  std::size_t ignored = 0;
  // done refers either to the caller's counter or to a local, so the count stays correct at every
  // return.
  std::size_t& done = sent != nullptr ? *sent : ignored;
  done = 0;
  if (!is_open()) return fail("the local socket is closed");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE instead of a SIGPIPE that ends the process.
    ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write to the local socket failed: " + os_error(errno));
    }
    if (written == 0) return fail("write to the local socket wrote nothing");
    bytes.remove_prefix(static_cast<std::size_t>(written));
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<std::string> LocalSocket::read_exact(std::size_t count) {
  if (!is_open()) return fail("the local socket is closed");
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // Once a timeout is set, recv failing with EAGAIN ends the read, and the bytes received so far
    // are dropped.
    ssize_t got = ::recv(fd_, bytes.data() + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("read from the local socket failed: " + os_error(errno));
    }
    if (got == 0)
      return fail("the local socket ended after " + std::to_string(done) + " of " + std::to_string(count) + " bytes");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

void LocalSocket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace host::platform
