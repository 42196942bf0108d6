#pragma once
// An HTTP server on 127.0.0.1 (plain, or HTTPS with a given certificate) for the tests of the
// HTTP client and its users, and the little they check the downloaded files with (scratch
// folders and whole files: scratch_files.hh).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/native/support/scratch_files.hh"

namespace host::testing {

// Give it routes through `routes()`, then `start()`; it stops when destroyed. Declare it after
// anything its handlers use, so that it stops first.
class LoopbackHttp {
 public:
  LoopbackHttp() : server_(std::make_unique<httplib::Server>()) {}
  // HTTPS with this certificate and key (see test_pki.hh).
  LoopbackHttp(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), scheme_("https") {}
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;
  ~LoopbackHttp() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  httplib::Server& routes() { return *server_; }
  void start() {
    ASSERT_TRUE(server_->is_valid()) << "the server could not be set up (its certificate?)";
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would leave that loop waiting for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
};

// Bytes that repeat nowhere a misplaced piece would hide.
inline std::string byte_pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
  return body;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace host::testing
