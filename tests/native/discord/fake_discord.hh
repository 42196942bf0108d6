#pragma once
// A stand-in for the Discord desktop client's IPC socket: accepts one connection, answers the
// handshake in a chosen way and records every byte it receives.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/support/socket_fixtures.hh"

namespace host::testing {

enum class HandshakeReply {
  Ready,            // a READY dispatch frame
  Refusal,          // Discord's close frame for an unknown application: still valid JSON
  NotJson,          // a complete frame whose payload is not JSON
  NotUtf8,          // a complete frame whose payload holds bytes that are not UTF-8
  CutShort,         // announces more payload than it sends, then stops sending
  HeaderCutShort,   // sends part of a header, then stops sending
  TooLong,          // announces a payload of 4 GiB
  Silent,           // never answers
  CloseAfterReply,  // answers READY, then closes the connection
  StopReading,      // answers READY, then reads nothing more until resume_reading()
};

inline std::string le32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

inline std::string frame_bytes(std::uint32_t opcode, const std::string& payload) {
  return le32(opcode) + le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

struct Frame {
  std::uint32_t opcode;
  std::string payload;
};

// Splits a recorded byte stream into frames; `complete` is false when bytes are left over.
inline std::vector<Frame> split_frames(const std::string& raw, bool* complete = nullptr) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  auto read32 = [&](std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(raw[offset + static_cast<std::size_t>(i)]);
    return value;
  };
  while (raw.size() - at >= 8) {
    const std::uint32_t length = read32(at + 4);
    if (raw.size() - at - 8 < length) break;
    frames.push_back({read32(at), raw.substr(at + 8, length)});
    at += 8 + length;
  }
  if (complete) *complete = at == raw.size();
  return frames;
}

class FakeDiscord {
 public:
  FakeDiscord(const std::filesystem::path& socket_path, HandshakeReply reply)
      : path_(socket_path), reply_(reply), listener_(listen_at(socket_path)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      stop_read_ = Fd(ends[0]);
      stop_write_ = Fd(ends[1]);
    }
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      resume_read_ = Fd(ends[0]);
      resume_write_ = Fd(ends[1]);
    }
    if (listener_ && stop_read_ && resume_read_) {
      thread_ = std::thread([this] { serve(); });
      started_ = true;
    }
  }
  ~FakeDiscord() { stop(); }
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  bool listening() const { return started_; }

  // Waits until the one connection has ended (the client closed it, or this server did).
  void wait_until_done() {
    if (thread_.joinable()) thread_.join();
  }
  // The same with a bound; false when the connection is still open after `limit`.
  bool wait_until_done_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return done_changed_.wait_for(lock, limit, [this] { return done_; });
  }
  // StopReading: reads on, to the end of the stream.
  void resume_reading() {
    char byte = 'r';
    (void)!::write(resume_write_.get(), &byte, 1);
  }
  // Bytes the client has written that this end has not read yet (StopReading).
  int unread_bytes() const { return unread_.load(); }
  // Waits until the client has written something that this end has not read.
  bool wait_for_unread_bytes(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (unread_bytes() == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Ends at once, connection or not.
  void stop() {
    if (stop_write_) {
      char byte = 's';
      (void)!::write(stop_write_.get(), &byte, 1);
    }
    wait_until_done();
  }

  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  // Waits for `fd` or the stop signal; false when stopped.
  bool wait_for(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    while (true) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && (fds[1].revents & POLLIN) == 0;
    }
  }

  void serve() {
    serve_connection();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
  }

  // Stopped reading: false when told to stop altogether, true on resume_reading().
  bool stay_unread(int fd) {
    pollfd fds[2] = {{resume_read_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    while (true) {
      int queued = 0;
      if (::ioctl(fd, FIONREAD, &queued) == 0) unread_.store(queued);
      int ready = ::poll(fds, 2, 1);
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) return (fds[1].revents & POLLIN) == 0;
    }
  }

  void serve_connection() {
    if (!wait_for(listener_.get())) return;
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    bool answered = false;
    char buffer[4096];
    while (wait_for(connection.get())) {
      ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      bool first_frame_in = false;
      {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(got));
        first_frame_in = !answered && !split_frames(received_).empty();
      }
      if (first_frame_in) {
        answered = true;
        answer(connection.get());
        if (reply_ == HandshakeReply::CloseAfterReply) return;
        if (reply_ == HandshakeReply::StopReading && !stay_unread(connection.get())) return;
      }
    }
  }

  void answer(int fd) {
    switch (reply_) {
      case HandshakeReply::Ready:
      case HandshakeReply::CloseAfterReply:
      case HandshakeReply::StopReading:
        send_all(fd, frame_bytes(1, R"({"cmd":"DISPATCH","data":{"v":1,"config":{"api_endpoint":"//discord.com/api"},)"
                                    R"("user":{"id":"1","username":"tester"}},"evt":"READY","nonce":null})"));
        break;
      case HandshakeReply::Refusal:
        send_all(fd, frame_bytes(2, R"({"code":4000,"message":"Invalid Client ID"})"));
        break;
      case HandshakeReply::NotJson: send_all(fd, frame_bytes(1, R"({"cmd":"DISPATCH",)")); break;
      case HandshakeReply::NotUtf8: send_all(fd, frame_bytes(1, "{\"evt\":\"READY\xff\xfe\"}")); break;
      case HandshakeReply::CutShort:
        send_all(fd, le32(1) + le32(100) + R"({"evt":)");
        ::shutdown(fd, SHUT_WR);
        break;
      case HandshakeReply::HeaderCutShort:
        send_all(fd, le32(1).substr(0, 3));
        ::shutdown(fd, SHUT_WR);
        break;
      case HandshakeReply::TooLong: send_all(fd, le32(1) + le32(0xffffffffu)); break;
      case HandshakeReply::Silent: break;
    }
  }

  std::filesystem::path path_;
  HandshakeReply reply_;
  Fd listener_;
  Fd stop_read_;
  Fd stop_write_;
  Fd resume_read_;
  Fd resume_write_;
  std::atomic<int> unread_{0};
  std::thread thread_;
  bool started_ = false;
  mutable std::mutex mutex_;
  std::string received_;
  int connections_ = 0;
  bool done_ = false;
  std::condition_variable done_changed_;
};

}  // namespace host::testing
