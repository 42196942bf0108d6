/*
 * Implements the updater test fixtures on top of the shared test PKI, scratch folders and tool
 * runner. The HTTPS server loads the shared test certificate and sends every GET through one
 * dispatcher. That dispatcher records the request under the mutex, then calls the handler
 * registered for the exact path. The server binds a free loopback port and serves on its own
 * thread until the destructor stops and joins it. The minisign key pair is made by the minisign
 * tool at construction, and each signing writes the bytes to a numbered file and runs the tool on
 * it. make_zip builds an archive with libzip in a scratch folder and returns its bytes.
 */
#include "tests/native/services/updater/support.hh"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include <atomic>

#include "host/base/ascii.hh"

namespace updater_test {

std::string base64(const std::string& bytes) {
  // libsodium's encoded length counts room for a terminating NUL, so the buffer starts one byte
  // longer than the text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

HttpsServer::HttpsServer() {
  const auto& pki = TestPki::get();
  server_ = std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str());
  EXPECT_TRUE(server_->is_valid()) << "the test certificate was not accepted";
  // The handler is copied out under the lock and called after it is released, so a handler that
  // blocks does not hold up other requests, route() or requests().
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest recorded{request.path, {}};
      for (const auto& [name, value] : request.headers) {
        recorded.headers[host::ascii_lower(name)] = value;
      }
      requests_.push_back(std::move(recorded));
      // Only an exact path matches; a path with no route is still recorded and answered with 404.
      if (auto it = routes_.find(request.path); it != routes_.end()) handler = it->second;
    }
    if (handler) handler(request, response);
    else response.status = 404;
  };
  // The pattern ".*" sends every GET path to the dispatcher; no other method is registered.
  server_->Get(".*", dispatch);
  // The port is chosen at bind time, so url() and port() are only meaningful once the constructor
  // has run.
  port_ = server_->bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  // listen_after_bind blocks until stop(), so stop must come first or the join would never return.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> HttpsServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

MinisignKey::MinisignKey(const fs::path& folder)
    : folder_(folder), public_key_(folder / "minisign.pub"), secret_key_(folder / "minisign.key") {
  fs::create_directories(folder_);
  run_tool("/usr/bin/minisign", {"-G", "-W", "-f", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string MinisignKey::sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
  // One counter is shared by every key in the process and is atomic, so concurrent signings get
  // distinct "bundle-N" files and "bundle-N.minisig" signatures.
  static std::atomic<int> counter{0};
  const fs::path file = folder_ / ("bundle-" + std::to_string(counter++));
  const fs::path signature = fs::path(file.string() + ".minisig");
  write_file(file, bytes);
  std::vector<std::string> args = {
      "-S", "-s", secret_key_.string(), "-m", file.string(), "-x", signature.string(), "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_tool("/usr/bin/minisign", args);
  return base64(read_file(signature));
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  ScratchDir dir;
  const fs::path path = dir.path() / "bundle.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << "zip_open failed: " << error;
  if (archive == nullptr) return {};
  std::vector<std::string> contents;
  // Folder entries push nothing, so at most entries.size() strings are added and no push_back
  // reallocates and moves a buffer a source already points at.
  contents.reserve(entries.size());  // the sources point into these until zip_close
  for (const auto& [name, content] : entries) {
    // A name ending in "/" becomes a folder entry, and its content is ignored.
    if (!name.empty() && name.back() == '/') {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    contents.push_back(content);
    // A freep of 0 leaves the buffer owned by `contents`, so libzip reads it later at zip_close
    // without freeing it.
    zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  // The archive is read before returning because the ScratchDir, and the file in it, goes away
  // with `dir`.
  return read_file(path);
}

// The explicit length of 4 keeps the embedded NUL byte, where the C-string constructor would stop
// at it.
std::string nsis_bytes(const std::string& tail) { return std::string("MZ\x90\x00", 4) + tail; }
std::string msi_bytes(const std::string& tail) { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + tail; }

}  // namespace updater_test
