#pragma once
// Client end of a local stream socket (a Unix domain socket here; a named pipe on Windows).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/result.hh"

namespace host::platform {

class LocalSocket {
 public:
  LocalSocket() = default;  // closed
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;  // closes what this one held
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to a socket that already exists at `path`; never creates one.
  static Result<LocalSocket> connect(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }

  // Whether the process that created the other end runs as this process's user.
  // Sockets in shared folders such as /tmp can be planted by anyone.
  bool peer_is_current_user() const;

  // Bounds each later read and write; zero waits without limit.
  Result<void> set_timeout(std::chrono::milliseconds timeout);

  // Goes on until every byte is out. A peer that has gone makes it fail; it never raises SIGPIPE.
  // `sent`, when given, receives how many bytes went out, so a caller can tell a failure before
  // the first byte from one that left part of a message on the stream.
  Result<void> write_all(std::string_view bytes, std::size_t* sent = nullptr);

  // Exactly `count` bytes, or a failure when the stream ends or errs first.
  Result<std::string> read_exact(std::size_t count);

  void close();

 private:
  explicit LocalSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace host::platform
