#pragma once
// Calls one command of a service the way the host does after the permission check, and waits
// for its one reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "host/app/service.hh"
#include "tests/native/support/fake_app_handle.hh"

namespace host::testing {

struct ServiceCall {
  std::string identifier;  // "plugin:NAME|COMMAND"
  nlohmann::json args = nlohmann::json::object();
  ResolvedScope scope;
  std::string raw_body;
  bool is_raw = false;
  std::map<std::string, std::string> headers;
};

// One handle for the whole test process, with its data folder at `root`/data and its
// temporary folder at `root`/tmp; each test empties them in its set-up. (Handles are not
// made and dropped per test: the runtime's workers outlive their handle.)
inline FakeAppHandle& process_app_handle(const std::filesystem::path& root) {
  static const std::filesystem::path first_root = root;
  static FakeAppHandle* handle = new FakeAppHandle(root / "data", root / "tmp");
  EXPECT_EQ(root, first_root) << "one test process has one handle, with one root";
  return *handle;
}

inline std::filesystem::path process_test_root(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("tilvex-" + name + "-" + std::to_string(::getpid()));
}

inline Reply call_service(Service& service, AppHandle& app, ServiceCall request) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Invoke call;
  call.command = request.identifier;
  call.args = std::move(request.args);
  call.raw_body = std::move(request.raw_body);
  call.is_raw = request.is_raw;
  call.headers = std::move(request.headers);
  call.window_label = "main";
  call.responder = Responder([promise](bool ok, std::string body) { promise->set_value(Reply{ok, std::move(body)}); });
  std::string command = request.identifier.substr(request.identifier.find('|') + 1);
  bool known = service.handle(command, call, request.scope, app);
  if (!known) return Reply{false, "unknown command " + command};
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << request.identifier << " never answered";
    return Reply{false, "no reply"};
  }
  return future.get();
}

inline Reply call_service(Service& service, AppHandle& app, const std::string& identifier, nlohmann::json args,
                          ResolvedScope scope = {}) {
  ServiceCall request;
  request.identifier = identifier;
  request.args = std::move(args);
  request.scope = std::move(scope);
  return call_service(service, app, std::move(request));
}

}  // namespace host::testing
