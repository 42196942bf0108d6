#pragma once
// Fixtures of the self-update tests: a local HTTPS server, minisign keys and signatures, zip
// archives; the test CA, scratch folders and tools are the shared ones.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/support/machine_tools.hh"
#include "tests/native/support/scratch_files.hh"
#include "tests/native/support/test_pki.hh"

namespace updater_test {

namespace fs = std::filesystem;

using host::testing::read_file;
using host::testing::run_tool;
using host::testing::ScratchDir;
using host::testing::TestPki;
using host::testing::write_file;

std::string base64(const std::string& bytes);

struct RecordedRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names, last value
};

// HTTPS on 127.0.0.1 with the test certificate; runs until destroyed.
class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  HttpsServer();
  ~HttpsServer();
  void route(const std::string& path, Handler handler);
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<RecordedRequest> requests();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

// Holds the answers of slow routes until it is opened or `longest` has passed. Shared with the
// handlers, which may outlive the test body.
class AnswerGate {
 public:
  void wait(std::chrono::seconds longest) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, longest, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A minisign key pair made by the minisign tool; signs files with it.
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& folder);
  // Base64 of the public key file's text, as the configuration carries it.
  std::string public_key_base64() const { return base64(read_file(public_key_)); }
  std::string public_key_text() const { return read_file(public_key_); }
  // Base64 of the signature file's text, as the release document carries it.
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:bundle") const;

 private:
  fs::path folder_, public_key_, secret_key_;
};

// A zip archive of the given entries (name -> content; a name ending in "/" is a folder).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// First bytes of the bundle kinds.
std::string nsis_bytes(const std::string& tail = "fake installer");
std::string msi_bytes(const std::string& tail = "fake package");

}  // namespace updater_test
